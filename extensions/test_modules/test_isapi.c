/* An ISAPI extension for the server's tests: the query names what it does. */
#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "isapi.h"

/* Counts calls to GetExtensionVersion. The "versions" query reports it, showing how many times the
   host initialized this library. */
static int version_calls;

/* WriteClient takes the length by pointer; its result is ignored here. */
static void Write(EXTENSION_CONTROL_BLOCK* ecb, const char* text, size_t length) {
  DWORD bytes = (DWORD)length;
  ecb->WriteClient(ecb->ConnID, (LPVOID)text, &bytes, 0);
}

static void Print(EXTENSION_CONTROL_BLOCK* ecb, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
static void Print(EXTENSION_CONTROL_BLOCK* ecb, const char* format, ...) {
  char text[8192];
  va_list args;
  va_start(args, format);
  int length = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Write(ecb, text, (size_t)length);
}

/* Passes "200 OK" as the status and the extra header text through the data_type argument, which
   SendResponseHeader reads as a text pointer. */
static void Header(EXTENSION_CONTROL_BLOCK* ecb, const char* more) {
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, "200 OK", NULL,
                             (LPDWORD)more);
}

/* The value of `name` in the query ("name=value&..."), or NULL. */
static const char* Param(const char* query, const char* name, char* value, size_t room) {
  size_t length = strlen(name);
  /* A name matches only at the start of the query or right after '&', and must be followed by '=',
     '&' or the end. So "sleep" does not match "sleepy=1", and a bare "raw" gives an empty value.
     Values longer than room-1 bytes are cut. */
  for (const char* at = query; at != NULL && *at != '\0';) {
    if (strncmp(at, name, length) == 0 &&
        (at[length] == '=' || at[length] == '&' || at[length] == '\0')) {
      const char* start = at[length] == '=' ? at + length + 1 : at + length;
      size_t n = strcspn(start, "&");
      if (n >= room) n = room - 1;
      memcpy(value, start, n);
      value[n] = '\0';
      return value;
    }
    /* Moves on to the byte after the next '&', ending the loop when there is none. */
    at = strchr(at, '&');
    if (at != NULL) ++at;
  }
  return NULL;
}

static void SleepMs(long ms) {
  /* Splits milliseconds into seconds and nanoseconds: 1500 gives {1, 500000000}. */
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause, NULL);
}

struct Later {
  EXTENSION_CONTROL_BLOCK* ecb;
  long ms;
};

/* Runs on its own thread after the request has returned pending. It writes late, then reports the
   session done. It owns the Later record and frees it. */
static void* FinishLater(void* argument) {
  struct Later* later = argument;
  SleepMs(later->ms);
  Write(later->ecb, "pending done", 12);
  later->ecb->ServerSupportFunction(later->ecb->ConnID, HSE_REQ_DONE_WITH_SESSION, NULL, NULL,
                                    NULL);
  free(later);
  return NULL;
}

BOOL GetExtensionVersion(HSE_VERSION_INFO* version) {
  version->dwExtensionVersion = HSE_VERSION;
  /* Incremented atomically, since the count is read from request threads by the "versions" query. */
  __atomic_add_fetch(&version_calls, 1, __ATOMIC_RELAXED);
  return TRUE;
}

DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  const char* query = ecb->lpszQueryString;
  char value[1024];
  /* Queries are tried in this order, and the first name found decides the request. */
  if (Param(query, "sleep", value, sizeof value)) {
    SleepMs(atol(value));
    Header(ecb, "Content-Type: text/plain\r\n\r\n");
    Write(ecb, "slept", 5);
    return HSE_STATUS_SUCCESS;
  }
  if (Param(query, "var", value, sizeof value)) {
    char size_text[32];
    /* Size defaults to 4096. The buffer holds one more byte than that and is filled with '#', so
       the output shows what GetServerVariable wrote and what lies just past it. errno is cleared
       so a failure shows the server's reason. size is read and written by the call. */
    DWORD size = Param(query, "size", size_text, sizeof size_text) ? (DWORD)atol(size_text) : 4096;
    char* buffer = malloc(size + 1);
    memset(buffer, '#', size + 1);
    errno = 0;
    BOOL found = ecb->GetServerVariable(ecb->ConnID, value, buffer, &size);
    Header(ecb, "Content-Type: text/plain\r\n\r\n");
    if (found) {
      Print(ecb, "TRUE %u ", (unsigned)size);
      Write(ecb, buffer, size); /* the whole buffer: the filling and its end show */
      Write(ecb, "|", 1);
      Write(ecb, buffer + size, 1);
    } else {
      /* On failure, prints errno and the size the server left in size. */
      Print(ecb, "FALSE %d %u", errno, (unsigned)size);
    }
    free(buffer);
    return HSE_STATUS_SUCCESS;
  }
  if (Param(query, "method", value, sizeof value)) {
    Header(ecb, "Content-Type: text/plain\r\n\r\n");
    Print(ecb, "%s|%s|%s|%u|%u|%s|%s", ecb->lpszMethod, ecb->lpszQueryString, ecb->lpszPathInfo,
          (unsigned)ecb->cbTotalBytes, (unsigned)ecb->cbAvailable, ecb->lpszContentType,
          ecb->lpszPathTranslated);
    return HSE_STATUS_SUCCESS;
  }
  if (Param(query, "versions", value, sizeof value)) {
    Header(ecb, "Content-Type: text/plain\r\n\r\n");
    Print(ecb, "%d", __atomic_load_n(&version_calls, __ATOMIC_RELAXED));
    return HSE_STATUS_SUCCESS;
  }
  if (Param(query, "pending", value, sizeof value)) {
    Header(ecb, "Content-Type: text/plain\r\n\r\n");
    /* With "never", nothing ever reports DONE_WITH_SESSION for this request. */
    if (strcmp(value, "never") == 0) {
      return HSE_STATUS_PENDING;
    }
    /* The record goes to the detached thread, which frees it. */
    struct Later* later = malloc(sizeof *later);
    later->ecb = ecb;
    later->ms = atol(value);
    pthread_t thread;
    pthread_create(&thread, NULL, FinishLater, later);
    pthread_detach(thread);
    return HSE_STATUS_PENDING;
  }
  if (Param(query, "big", value, sizeof value)) {
    long total = atol(value);
    Header(ecb, "Content-Type: application/octet-stream\r\n\r\n");
    static char chunk[65536];
    /* Fills the chunk with a repeating run of 23 letters, 'a' through 'w'. */
    for (size_t i = 0; i < sizeof chunk; ++i) chunk[i] = (char)('a' + i % 23);
    for (long sent = 0; sent < total;) {
      /* Sends at most one chunk per call: big=100000 sends 65536 bytes, then 34464. */
      long n = total - sent < (long)sizeof chunk ? total - sent : (long)sizeof chunk;
      DWORD bytes = (DWORD)n;
      if (!ecb->WriteClient(ecb->ConnID, chunk, &bytes, 0)) {
        return HSE_STATUS_SUCCESS; /* the server refuses more: its answer decides */
      }
      sent += n;
    }
    return HSE_STATUS_SUCCESS;
  }
  if (Param(query, "blank", value, sizeof value)) {
    /* A header text that ends in its blank line, and 120 bytes. */
    Header(ecb, "Content-Type: text/plain\r\n\r\n");
    char text[120];
    memset(text, 'x', sizeof text);
    Write(ecb, text, sizeof text);
    return HSE_STATUS_SUCCESS;
  }
  if (Param(query, "bare", value, sizeof value)) {
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, "404 Not Found", NULL,
                               NULL);
    Write(ecb, "gone", 4);
    return HSE_STATUS_SUCCESS;
  }
  if (Param(query, "own_length", value, sizeof value)) {
    Header(ecb, "Content-Length: 3\r\n\r\nabc");
    return HSE_STATUS_SUCCESS;
  }
  if (Param(query, "redirect", value, sizeof value)) {
    /* The URL holds a CR LF, so the reply shows whether it was escaped. The Header call that
       follows tests that the redirect's header is kept. */
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_URL_REDIRECT_RESP, "/elsewhere\r\nX: 1",
                               NULL, NULL);
    Header(ecb, "Content-Type: text/plain\r\n\r\n");
    return HSE_STATUS_SUCCESS;
  }
  if (Param(query, "ex500", value, sizeof value)) {
    /* The lengths 10 and 14 match the status and header texts. With status 500 the server returns
       FALSE, so this prints "ex returned 0". */
    HSE_SEND_HEADER_EX_INFO info = {"500 Broken", "X-Test: ex\r\n\r\n", 10, 14, TRUE};
    BOOL result =
        ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER_EX, &info, NULL, NULL);
    Print(ecb, "ex returned %d", result);
    return HSE_STATUS_SUCCESS;
  }
  if (Param(query, "support", value, sizeof value)) {
    /* support=<code>: the result and errno of a request code with empty buffers. */
    HSE_TF_INFO transmit;
    memset(&transmit, 0, sizeof transmit);
    /* keep starts at 7, so the output shows whether the server wrote it. */
    BOOL keep = 7;
    char path[2048] = "/test_isapi.so";
    DWORD size = sizeof path;
    HSE_URL_MAPEX_INFO mapex;
    DWORD code = (DWORD)atol(value);
    /* The buffer depends on the code: a zeroed HSE_TF_INFO, which has no head and is refused; a
       BOOL for the keep-alive query; or the path buffer holding a URL. */
    void* buffer = code == HSE_REQ_TRANSMIT_FILE  ? (void*)&transmit
                   : code == HSE_REQ_IS_KEEP_CONN ? (void*)&keep
                                                  : (void*)path;
    errno = 0;
    BOOL result =
        ecb->ServerSupportFunction(ecb->ConnID, code, buffer, &size,
                                   code == HSE_REQ_MAP_URL_TO_PATH_EX ? (LPDWORD)&mapex : NULL);
    int error = errno;
    Header(ecb, "Content-Type: text/plain\r\n\r\n");
    /* errno is printed only after a failure, otherwise 0. */
    Print(ecb, "%d %d", result, result ? 0 : error);
    if (code == HSE_REQ_IS_KEEP_CONN) Print(ecb, " keep=%d", keep);
    if (code == HSE_REQ_MAP_URL_TO_PATH && result) Print(ecb, " %u %s", (unsigned)size, path);
    if (code == HSE_REQ_MAP_URL_TO_PATH_EX && result) {
      Print(ecb, " %s %u %u %x", mapex.lpszPath, (unsigned)mapex.cchMatchingPath,
            (unsigned)mapex.cchMatchingURL, (unsigned)mapex.dwFlags);
    }
    return HSE_STATUS_SUCCESS;
  }
  if (Param(query, "read", value, sizeof value)) {
    /* Reads the whole body through ReadClient and answers its length. */
    DWORD left = ecb->cbTotalBytes - ecb->cbAvailable;
    char chunk[4096];
    unsigned long got = ecb->cbAvailable;
    while (left > 0) {
      DWORD size = left < sizeof chunk ? left : (DWORD)sizeof chunk;
      if (!ecb->ReadClient(ecb->ConnID, chunk, &size)) {
        Header(ecb, "Content-Type: text/plain\r\n\r\n");
        /* Adds the size the failed ReadClient left, as the server set it. */
        Print(ecb, "read failed %d after %lu", errno, got + size);
        return HSE_STATUS_SUCCESS;
      }
      got += size;
      left -= size;
    }
    Header(ecb, "Content-Type: text/plain\r\n\r\n");
    Print(ecb, "read %lu", got);
    return HSE_STATUS_SUCCESS;
  }
  if (Param(query, "status", value, sizeof value)) {
    Header(ecb, "Content-Type: text/plain\r\n\r\n");
    Write(ecb, "written", 7);
    /* The query's number is returned as the extension's status, whatever it is. */
    return (DWORD)atol(value);
  }
  if (Param(query, "abort", value, sizeof value)) {
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_ABORTIVE_CLOSE, NULL, NULL, NULL);
    return HSE_STATUS_SUCCESS;
  }
  if (Param(query, "raw", value, sizeof value)) {
    /* A whole response written as data. */
    static const char kRaw[] = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nraw body";
    Write(ecb, kRaw, sizeof kRaw - 1);
    return HSE_STATUS_SUCCESS;
  }
  /* Reached when no known name is in the query. */
  Header(ecb, "Content-Type: text/plain\r\n\r\n");
  Write(ecb, "test extension", 14);
  return HSE_STATUS_SUCCESS;
}
