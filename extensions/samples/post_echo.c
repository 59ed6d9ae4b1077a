/* post_echo: an ISAPI extension that sends back the body of a POST exactly, however long: the
 * bytes that came with the request (cbAvailable), then the rest through ReadClient.
 *
 *   curl --data-binary @file http://127.0.0.1:8080/samples/post_echo.so
 */
#include <stdio.h>

#include "isapi.h"

BOOL GetExtensionVersion(HSE_VERSION_INFO* version) {
  version->dwExtensionVersion = HSE_VERSION;
  snprintf(version->lpszExtensionDesc, sizeof version->lpszExtensionDesc, "post_echo");
  return TRUE;
}

DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  char header[128];
  snprintf(header, sizeof header,
           "Content-Type: application/octet-stream\r\nContent-Length: %u\r\n\r\n",
           (unsigned)ecb->cbTotalBytes);
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, "200 OK", NULL,
                             (LPDWORD)header);
  DWORD bytes = ecb->cbAvailable;
  if (bytes > 0) {
    ecb->WriteClient(ecb->ConnID, ecb->lpbData, &bytes, 0);
  }
  DWORD left = ecb->cbTotalBytes - ecb->cbAvailable;
  char chunk[65536];
  while (left > 0) {
    DWORD size = left < sizeof chunk ? left : (DWORD)sizeof chunk;
    if (!ecb->ReadClient(ecb->ConnID, chunk, &size)) {
      return HSE_STATUS_ERROR; /* the client stopped sending */
    }
    ecb->WriteClient(ecb->ConnID, chunk, &size, 0);
    left -= size;
  }
  return HSE_STATUS_SUCCESS;
}
