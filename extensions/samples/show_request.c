/* show_request: an ISAPI extension that answers with an HTML page of its request (method, query,
 * path info, body size) and every server variable, each value HTML-escaped.
 *
 *   curl 'http://127.0.0.1:8080/samples/show_request.so/some/path?a=1'
 */
#define _POSIX_C_SOURCE 200809L /* strnlen, O_CLOEXEC */

#include <stdio.h>
#include <string.h>

#include "isapi.h"

/* Answers with an HTML table of the request's method, query, path info, translated path and body
   size, followed by one row for each server variable named below. Every piece of the page goes out
   through a WriteClient call in Write. WriteEscaped and Row wrap each name and value in escaped
   table cells, and HttpExtensionProc sends the header before any body text. A variable the server
   does not provide still gets a row, marked "(none)". */
static const char* const kVariables[] = {"ALL_HTTP",
                                         "ALL_RAW",
                                         "APPL_PHYSICAL_PATH",
                                         "AUTH_TYPE",
                                         "CONTENT_LENGTH",
                                         "CONTENT_TYPE",
                                         "HTTP_ACCEPT",
                                         "HTTP_ACCEPT_ENCODING",
                                         "HTTP_ACCEPT_LANGUAGE",
                                         "HTTP_CONNECTION",
                                         "HTTP_COOKIE",
                                         "HTTP_HOST",
                                         "HTTP_REFERER",
                                         "HTTP_USER_AGENT",
                                         "HTTPS",
                                         "INSTANCE_ID",
                                         "PATH_INFO",
                                         "PATH_TRANSLATED",
                                         "QUERY_STRING",
                                         "REMOTE_ADDR",
                                         "REMOTE_HOST",
                                         "REQUEST_METHOD",
                                         "SCRIPT_NAME",
                                         "SERVER_NAME",
                                         "SERVER_PORT",
                                         "SERVER_PORT_SECURE",
                                         "SERVER_PROTOCOL",
                                         "SERVER_SOFTWARE",
                                         "URL"};

/* Each piece of the page goes out through this one WriteClient call, and its result and the byte
   count it leaves in bytes are ignored. */
static void Write(EXTENSION_CONTROL_BLOCK* ecb, const char* text, size_t length) {
  DWORD bytes = (DWORD)length;
  ecb->WriteClient(ecb->ConnID, (LPVOID)text, &bytes, 0);
}

static void WriteText(EXTENSION_CONTROL_BLOCK* ecb, const char* text) {
  Write(ecb, text, strlen(text));
}

/* Writes `length` bytes of `text` with &, <, >, " and ' escaped. */
static void WriteEscaped(EXTENSION_CONTROL_BLOCK* ecb, const char* text, size_t length) {
  /* start marks the first byte not yet written, so runs of plain bytes go out in one Write. For
     "a<b", reaching i=1 writes "a", then "&lt;", and sets start to 2; the tail after the loop
     writes "b". */
  size_t start = 0;
  for (size_t i = 0; i < length; ++i) {
    const char* entity = NULL;
    switch (text[i]) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '"':
        entity = "&quot;";
        break;
      case '\'':
        entity = "&#39;";
        break;
      default:
        /* Ordinary bytes only extend the pending run; nothing is written for them here. */
        continue;
    }
    /* Two special characters in a row make this a Write of zero bytes. */
    Write(ecb, text + start, i - start);
    WriteText(ecb, entity);
    start = i + 1;
  }
  /* Writes whatever follows the last special character, or the whole text when there was none. */
  Write(ecb, text + start, length - start);
}

/* The name is measured with strlen, but the value is passed with an explicit length, so a value
   need not end in a NUL inside its buffer. */
static void Row(EXTENSION_CONTROL_BLOCK* ecb, const char* name, const char* value, size_t length) {
  WriteText(ecb, "<tr><th>");
  WriteEscaped(ecb, name, strlen(name));
  WriteText(ecb, "</th><td>");
  WriteEscaped(ecb, value, length);
  WriteText(ecb, "</td></tr>\n");
}

BOOL GetExtensionVersion(HSE_VERSION_INFO* version) {
  version->dwExtensionVersion = HSE_VERSION;
  snprintf(version->lpszExtensionDesc, sizeof version->lpszExtensionDesc, "show_request");
  return TRUE;
}

DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  /* The header goes first, before any WriteClient, and no-store keeps the page out of caches. */
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, "200 OK", NULL,
                             (LPDWORD) "Content-Type: text/html; charset=utf-8\r\n"
                                       "Cache-Control: no-store\r\n\r\n");
  WriteText(ecb,
            "<!DOCTYPE html>\n<html><head><title>Request</title></head><body>\n"
            "<h1>Request</h1>\n<table>\n");
  char number[32];
  /* strlen needs each of these control block strings to be non-null; an empty string gives an
     empty cell. */
  Row(ecb, "method", ecb->lpszMethod, strlen(ecb->lpszMethod));
  Row(ecb, "query", ecb->lpszQueryString, strlen(ecb->lpszQueryString));
  Row(ecb, "path info", ecb->lpszPathInfo, strlen(ecb->lpszPathInfo));
  Row(ecb, "library", ecb->lpszPathTranslated, strlen(ecb->lpszPathTranslated));
  snprintf(number, sizeof number, "%u", (unsigned)ecb->cbTotalBytes);
  Row(ecb, "body bytes", number, strlen(number));
  WriteText(ecb, "</table>\n<h2>Server variables</h2>\n<table>\n");
  for (size_t i = 0; i < sizeof kVariables / sizeof kVariables[0]; ++i) {
    /* size goes in as the buffer's room and is updated by GetServerVariable. */
    char value[4096];
    DWORD size = sizeof value;
    if (ecb->GetServerVariable(ecb->ConnID, (LPSTR)kVariables[i], value, &size)) {
      /* strnlen stops at the buffer's end in case a value fills it without a terminating NUL. */
      Row(ecb, kVariables[i], value, strnlen(value, sizeof value));
    } else {
      /* 6 is the length of "(none)", which marks a variable GetServerVariable refused. */
      Row(ecb, kVariables[i], "(none)", 6);
    }
  }
  WriteText(ecb, "</table>\n</body></html>\n");
  return HSE_STATUS_SUCCESS;
}
