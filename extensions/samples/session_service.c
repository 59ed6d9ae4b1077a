/* session_service: a service module that keeps a session for its client through the server's
 * session table.
 *
 *   /session/start   starts a session: the reply sets the cookie qorsess=<id>-<generation>-<key>
 *   /session/        shows the session the request's cookie found (0: none)
 *   /session/renew   gives the session a new key (and the client a new cookie)
 *   /session/end     ends the session; the server closes the connection after the reply
 *
 *   curl -c jar -b jar http://127.0.0.1:8080/session/start
 */
#include <stdio.h>
#include <string.h>

#include "module_interface.h"

const int vellod_module_interface = VELLOD_MODULE_INTERFACE_VERSION;

static int next_id = 1000; /* ids need only differ between sessions of the same key */

static void Reply(HttpRequest* request, const char* text, const char* cookie_line) {
  int length = snprintf(request->reply, (size_t)request->reply_room, "%s", text);
  request->reply_length = length;
  snprintf(request->reply_headers, VELLOD_REPLY_HEADERS_SIZE,
           "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nCache-Control: no-store\r\n%s"
           "Content-Length: %d\r\n\r\n",
           cookie_line, length);
  request->status = 200;
}

int ExecSvc(HttpRequest* request) {
  const char* what = request->path_info != NULL ? request->path_info : request->uri;
  char text[256];
  char cookie[160];
  cookie[0] = '\0';
  if (what != NULL && strcmp(what, "/start") == 0) {
    /* A new session: the server adds it with the key it handed in. */
    int id = __atomic_add_fetch(&next_id, 1, __ATOMIC_RELAXED);
    request->session_id = id;
    snprintf(cookie, sizeof cookie, "Set-Cookie: qorsess=%d-%d-%d; Path=/; HttpOnly\r\n", id,
             request->generation, request->session_key);
    snprintf(text, sizeof text, "started session %d\n", id);
  } else if (what != NULL && strcmp(what, "/renew") == 0 && request->session_id != 0) {
    /* The key handed in becomes the session's new key once the module changes session_key. */
    snprintf(cookie, sizeof cookie, "Set-Cookie: qorsess=%d-%d-%d; Path=/; HttpOnly\r\n",
             request->session_id, request->generation, request->session_key);
    request->session_key ^= 1;
    snprintf(text, sizeof text, "renewed session %d\n", request->session_id);
  } else if (what != NULL && strcmp(what, "/end") == 0 && request->session_id != 0) {
    snprintf(text, sizeof text, "ended session %d\n", request->session_id);
    snprintf(cookie, sizeof cookie, "Set-Cookie: qorsess=; Path=/; Max-Age=0\r\n");
    request->session_id = 0;
  } else {
    snprintf(text, sizeof text, "session %d\n", request->session_id);
  }
  Reply(request, text, cookie);
  return 0;
}
