/* show_servlet: a servlet module. The server calls ExecServlet with the request text exactly as
 * it was received (request line, header lines, empty line); this one sends that text back as
 * plain text. Its trace level (the module's "trace" setting) is shown too.
 *
 *   curl http://127.0.0.1:8080/servlet/anything
 */
#include <stdio.h>
#include <string.h>

#include "module_interface.h"

const int vellod_module_interface = VELLOD_MODULE_INTERFACE_VERSION;

int ExecServlet(char* request_text, HttpRequest* request, int header_length,
                unsigned char trace_level) {
  int length = snprintf(request->reply, (size_t)request->reply_room, "trace level %u\n%.*s",
                        (unsigned)trace_level, header_length, request_text);
  if (length < 0 || length >= request->reply_room) {
    request->status = 500;
    return 0;
  }
  request->reply_length = length;
  snprintf(request->reply_headers, VELLOD_REPLY_HEADERS_SIZE,
           "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n", length);
  request->status = 200;
  return 0;
}
