/* hello: the smallest useful ISAPI extension, a few hundred bytes of text.
 *
 *   curl http://127.0.0.1:8080/samples/hello.so
 */
#include <stdio.h>

#include "isapi.h"

/* Answers every request with a fixed plain-text page. GetExtensionVersion fills in the interface
   version and the description "hello". HttpExtensionProc then sends the status and Content-Type
   line through ServerSupportFunction before it writes the text with WriteClient. */
static const char kText[] =
    "Hello from an ISAPI extension of vellod.\n"
    "This reply was written with WriteClient after HSE_REQ_SEND_RESPONSE_HEADER; the server\n"
    "added the Content-Length and Date lines. Copy hello.c from the SDK's samples to start an\n"
    "extension of your own, build it with cc -shared -fPIC, and drop it into this directory.\n";

BOOL GetExtensionVersion(HSE_VERSION_INFO* version) {
  version->dwExtensionVersion = HSE_VERSION;
  snprintf(version->lpszExtensionDesc, sizeof version->lpszExtensionDesc, "hello");
  return TRUE;
}

DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, "200 OK", NULL,
                             (LPDWORD) "Content-Type: text/plain\r\n\r\n");
  /* The length leaves out the array's terminating NUL, so only the text itself is sent. */
  DWORD bytes = sizeof kText - 1;
  ecb->WriteClient(ecb->ConnID, (LPVOID)kText, &bytes, 0);
  return HSE_STATUS_SUCCESS;
}
