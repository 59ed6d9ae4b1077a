/* hello_service: a service module. The server calls ExecSvc with the parsed request; the module
 * leaves its header lines in reply_headers and its text at reply.
 *
 *   curl 'http://127.0.0.1:8080/service/any/path?name=world'
 */
#include <stdio.h>
#include <string.h>

#include "module_interface.h"

const int vellod_module_interface = VELLOD_MODULE_INTERFACE_VERSION;

int ExecSvc(HttpRequest* request) {
  const char* query = request->query != NULL ? request->query : "";
  const char* path_info = request->path_info != NULL ? request->path_info : "";
  int length = snprintf(request->reply, (size_t)request->reply_room,
                        "hello from a service module\nuri: %s\npath info: %s\nquery: %s\n",
                        request->uri != NULL ? request->uri : "", path_info, query);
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
