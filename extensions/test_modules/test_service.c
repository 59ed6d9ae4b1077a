/* A service module for the server's tests: the query names what it does. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "module_interface.h"

static int Text(HttpRequest* request, const char* text) {
  int length = snprintf(request->reply, (size_t)request->reply_room, "%s", text);
  request->reply_length = length;
  return length;
}

int ExecSvc(HttpRequest* request) {
  const char* query = request->query != NULL ? request->query : "";
  char text[1024];
  if (strncmp(query, "status=", 7) == 0) {
    Text(request, "short text");
    request->status = atoi(query + 7);
    return 0;
  }
  if (strcmp(query, "wrap") == 0) {
    Text(request, "wrapped text");
    request->param_count = VELLOD_REPLY_WRAP;
    request->status = 200;
    return 0;
  }
  if (strcmp(query, "fail") == 0) {
    Text(request, "refused");
    return -1;
  }
  if (strncmp(query, "header=", 7) == 0) {
    /* The value of a header line, found in the request's bytes: lines end with LF, and the
       server has ended the values it parsed with a zero byte. */
    const char* name = query + 7;
    size_t length = strlen(name);
    text[0] = '\0';
    const char* bytes = request->buffer;
    for (int at = 0; at < request->received; ++at) {
      if ((at == 0 || bytes[at - 1] != '\n') || at + (int)length >= request->received ||
          strncasecmp(bytes + at, name, length) != 0 || bytes[at + length] != ':') {
        continue;
      }
      const char* value = bytes + at + length + 1;
      while (*value == ' ') ++value;
      size_t n = strcspn(value, "\r\n");
      snprintf(text, sizeof text, "%.*s", (int)n, value);
      break;
    }
    Text(request, text);
    snprintf(request->reply_headers, VELLOD_REPLY_HEADERS_SIZE,
             "HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n", request->reply_length);
    request->status = 200;
    return 0;
  }
  if (strcmp(query, "echo") == 0) {
    /* The body as the module got it, and what of it was left on the socket. */
    int size = request->content_length - request->body_remaining;
    char* reply = malloc((size_t)size + 1);
    if (size > 0) memcpy(reply, request->body, (size_t)size);
    request->reply = reply;
    request->reply_length = size;
    snprintf(request->reply_headers, VELLOD_REPLY_HEADERS_SIZE,
             "HTTP/1.1 200 OK\r\nX-Body-Remaining: %d\r\nContent-Length: %d\r\n\r\n",
             request->body_remaining, size);
    request->status = 200;
    return 0;
  }
  if (strncmp(query, "big=", 4) == 0) {
    /* A reply of its own buffer, from malloc(), longer than the reply area. */
    int size = atoi(query + 4);
    char* reply = malloc((size_t)size);
    for (int i = 0; i < size; ++i) reply[i] = (char)('a' + i % 26);
    request->reply = reply;
    request->reply_length = size;
    snprintf(request->reply_headers, VELLOD_REPLY_HEADERS_SIZE,
             "HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n", size);
    request->status = 200;
    return 0;
  }
  int length =
      snprintf(text, sizeof text, "uri=%s path_info=%s query=%s method=%d",
               request->uri != NULL ? request->uri : "(null)",
               request->path_info != NULL ? request->path_info : "(null)", query, request->method);
  Text(request, text);
  snprintf(request->reply_headers, VELLOD_REPLY_HEADERS_SIZE,
           "HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n", length);
  request->status = 200;
  return 0;
}
