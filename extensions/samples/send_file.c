/* send_file: an ISAPI extension that sends the file "transmit.txt" beside its library with
 * HSE_REQ_TRANSMIT_FILE: the server sends the header, the file (through sendfile) and a tail.
 *
 *   curl http://127.0.0.1:8080/samples/send_file.so
 */
#define _POSIX_C_SOURCE 200809L /* strnlen, O_CLOEXEC */

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "isapi.h"

BOOL GetExtensionVersion(HSE_VERSION_INFO* version) {
  version->dwExtensionVersion = HSE_VERSION;
  snprintf(version->lpszExtensionDesc, sizeof version->lpszExtensionDesc, "send_file");
  return TRUE;
}

DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  char path[1100];
  DWORD size = sizeof path;
  if (!ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_MAP_URL_TO_PATH, path, &size, NULL)) {
    return HSE_STATUS_ERROR;
  }
  char* slash = strrchr(path, '/');
  if (slash == NULL || (size_t)(slash - path) + sizeof "/transmit.txt" > sizeof path) {
    return HSE_STATUS_ERROR;
  }
  strcpy(slash, "/transmit.txt");
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0) {
    if (fd >= 0) close(fd);
    return HSE_STATUS_ERROR;
  }
  static const char kTail[] = "-- sent by send_file.so\n";
  char head[200];
  int head_length = snprintf(head, sizeof head,
                             "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                             "Content-Length: %lld\r\n\r\n",
                             (long long)status.st_size + (long long)(sizeof kTail - 1));
  HSE_TF_INFO info;
  memset(&info, 0, sizeof info);
  info.hFile = (HANDLE)(intptr_t)fd;
  info.pHead = head;
  info.HeadLength = (DWORD)head_length;
  info.pTail = (LPVOID)kTail;
  info.TailLength = sizeof kTail - 1;
  BOOL sent = ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_TRANSMIT_FILE, &info, NULL, NULL);
  close(fd); /* the server sends from a descriptor of its own */
  return sent ? HSE_STATUS_SUCCESS : HSE_STATUS_ERROR;
}
