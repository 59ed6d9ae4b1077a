#ifndef VELLOD_SDK_ISAPI_H_
#define VELLOD_SDK_ISAPI_H_

/* The ISAPI extension interface of vellod, for extension libraries in C or C++.
 *
 * An extension is a shared library (.so) that exports two functions:
 *
 *   BOOL  GetExtensionVersion(HSE_VERSION_INFO* version);   called before every request
 *   DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb);  called for every request
 *
 * TerminateExtension is never called; a library need not export it. The server calls the
 * extension on its threads (the thread that serves the request, or a module thread), several
 * requests at once: an extension must be safe for concurrent calls. Records have the native widths of the platform (64-bit Linux: pointers
 * 8 bytes, DWORD 4 bytes). A callback that fails returns FALSE and leaves its reason in errno as
 * one of the ERROR_ numbers below. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t DWORD;
typedef DWORD* LPDWORD;
typedef int BOOL;
typedef char* LPSTR;
typedef void* LPVOID;
typedef unsigned char BYTE;
typedef BYTE* LPBYTE;
typedef void* HANDLE; /* a file descriptor: (HANDLE)(intptr_t)fd */
typedef LPVOID HCONN;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* The interface version the server fills into dwVersion: major 5, minor 0. */
#define HSE_VERSION_MAJOR 5
#define HSE_VERSION_MINOR 0
#define HSE_MAKE_VERSION(major, minor) ((DWORD)(((major) << 16) | (minor)))
#define HSE_VERSION HSE_MAKE_VERSION(HSE_VERSION_MAJOR, HSE_VERSION_MINOR)

#define HSE_LOG_BUFFER_LEN 80
#define HSE_MAX_EXT_DLL_NAME_LEN 256
#define HSE_MAX_PATH 260

/* What HttpExtensionProc returns. */
#define HSE_STATUS_SUCCESS 1
#define HSE_STATUS_SUCCESS_AND_KEEP_CONN 2
#define HSE_STATUS_PENDING 3 /* finish later with HSE_REQ_DONE_WITH_SESSION */
#define HSE_STATUS_ERROR 4

/* Request codes of ServerSupportFunction. */
#define HSE_REQ_SEND_URL_REDIRECT_RESP 1
#define HSE_REQ_SEND_URL 2
#define HSE_REQ_SEND_RESPONSE_HEADER 3
#define HSE_REQ_DONE_WITH_SESSION 4
#define HSE_REQ_END_RESERVED 1000
#define HSE_REQ_MAP_URL_TO_PATH 1001
#define HSE_REQ_GET_SSPI_INFO 1002
#define HSE_APPEND_LOG_PARAMETER 1003
#define HSE_REQ_IO_COMPLETION 1005
#define HSE_REQ_TRANSMIT_FILE 1006
#define HSE_REQ_REFRESH_ISAPI_ACL 1007
#define HSE_REQ_IS_KEEP_CONN 1008
#define HSE_REQ_ASYNC_READ_CLIENT 1010
#define HSE_REQ_GET_IMPERSONATION_TOKEN 1011
#define HSE_REQ_MAP_URL_TO_PATH_EX 1012
#define HSE_REQ_ABORTIVE_CLOSE 1014
#define HSE_REQ_GET_CERT_INFO_EX 1015
#define HSE_REQ_SEND_RESPONSE_HEADER_EX 1016
#define HSE_REQ_CLOSE_CONNECTION 1017

/* The flags HSE_REQ_MAP_URL_TO_PATH_EX reports. */
#define HSE_URL_FLAGS_READ 0x001
#define HSE_URL_FLAGS_EXECUTE 0x004
#define HSE_URL_FLAGS_SCRIPT 0x200

/* The reasons a callback leaves in errno when it returns FALSE. */
#define ERROR_INVALID_PARAMETER 87
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_NO_DATA 232
#define ERROR_INVALID_INDEX 1413
#define ERROR_NOT_ENOUGH_MEMORY 8 /* output or header text beyond the server's limit */
#define ERROR_TIMEOUT 1460        /* ReadClient: the body did not arrive in time */

/* Filled by GetExtensionVersion; the server does not use the values. */
typedef struct HSE_VERSION_INFO {
  DWORD dwExtensionVersion;
  char lpszExtensionDesc[HSE_MAX_EXT_DLL_NAME_LEN];
} HSE_VERSION_INFO;

struct EXTENSION_CONTROL_BLOCK;

/* The completion routine HSE_REQ_IO_COMPLETION registers. All I/O of the server is synchronous,
 * so the routine is kept but never called. */
typedef void (*PFN_HSE_IO_COMPLETION)(struct EXTENSION_CONTROL_BLOCK* ecb, LPVOID context,
                                      DWORD bytes, DWORD error);

/* One request, as the extension sees it. The texts are zero-terminated and valid until
 * HttpExtensionProc returns (until HSE_REQ_DONE_WITH_SESSION for a pending request). */
typedef struct EXTENSION_CONTROL_BLOCK {
  DWORD cbSize;           /* sizeof(EXTENSION_CONTROL_BLOCK) */
  DWORD dwVersion;        /* HSE_VERSION */
  HCONN ConnID;           /* hand it back in every callback */
  DWORD dwHttpStatusCode; /* 0 at the call */
  char lpszLogData[HSE_LOG_BUFFER_LEN]; /* a line for the server's console, if any */
  LPSTR lpszMethod;         /* "GET", "POST", "HEAD", "PUT", "DELETE" or "TRACE" */
  LPSTR lpszQueryString;    /* the text after "?", or "" */
  LPSTR lpszPathInfo;       /* the path after the library's name, beginning with "/", or "" */
  LPSTR lpszPathTranslated; /* the library's path */
  DWORD cbTotalBytes;       /* the body's length */
  DWORD cbAvailable;        /* body bytes already at lpbData; ReadClient fetches the rest */
  LPBYTE lpbData;
  LPSTR lpszContentType; /* the Content-Type header, or "" */
  BOOL (*GetServerVariable)(HCONN conn, LPSTR name, LPVOID buffer, LPDWORD size);
  BOOL (*WriteClient)(HCONN conn, LPVOID buffer, LPDWORD bytes, DWORD reserved);
  BOOL (*ReadClient)(HCONN conn, LPVOID buffer, LPDWORD size);
  BOOL (*ServerSupportFunction)(HCONN conn, DWORD request, LPVOID buffer, LPDWORD size,
                                LPDWORD data_type);
} EXTENSION_CONTROL_BLOCK, *LPEXTENSION_CONTROL_BLOCK;

/* HSE_REQ_TRANSMIT_FILE: pHead, the whole file hFile from its current position, then pTail.
 * The server sends it after HttpExtensionProc returns; the file stays the extension's to close,
 * the server sends from a duplicate of its descriptor. */
typedef struct HSE_TF_INFO {
  PFN_HSE_IO_COMPLETION pfnHseIO; /* not used */
  LPVOID pContext;                /* not used */
  HANDLE hFile;
  const char* pszStatusCode; /* not used */
  DWORD BytesToWrite;        /* not used: the whole file is sent */
  DWORD Offset;              /* not used */
  LPVOID pHead;              /* required */
  DWORD HeadLength;
  LPVOID pTail; /* may be null */
  DWORD TailLength;
  DWORD dwFlags; /* not used */
} HSE_TF_INFO;

/* HSE_REQ_SEND_RESPONSE_HEADER_EX. */
typedef struct HSE_SEND_HEADER_EX_INFO {
  const char* pszStatus; /* "200 OK" when null */
  const char* pszHeader; /* cchHeader bytes of header lines */
  DWORD cchStatus;       /* not used */
  DWORD cchHeader;
  BOOL fKeepConn; /* not used */
} HSE_SEND_HEADER_EX_INFO;

/* HSE_REQ_MAP_URL_TO_PATH_EX. */
typedef struct HSE_URL_MAPEX_INFO {
  char lpszPath[HSE_MAX_PATH];
  DWORD dwFlags;
  DWORD cchMatchingPath;
  DWORD cchMatchingURL;
  DWORD dwReserved1;
  DWORD dwReserved2;
} HSE_URL_MAPEX_INFO;

/* The two entry points, for declarations in the extension. */
typedef BOOL (*PFN_GETEXTENSIONVERSION)(HSE_VERSION_INFO* version);
typedef DWORD (*PFN_HTTPEXTENSIONPROC)(EXTENSION_CONTROL_BLOCK* ecb);

#ifdef __cplusplus
} /* extern "C" */
#endif

#if defined(__LP64__) && defined(__cplusplus)
#include <cstddef>
static_assert(sizeof(EXTENSION_CONTROL_BLOCK) == 192, "control block layout changed");
static_assert(offsetof(EXTENSION_CONTROL_BLOCK, lpszMethod) == 104, "control block layout changed");
static_assert(offsetof(EXTENSION_CONTROL_BLOCK, GetServerVariable) == 160,
              "control block layout changed");
#elif defined(__LP64__) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#include <stddef.h>
_Static_assert(sizeof(EXTENSION_CONTROL_BLOCK) == 192, "control block layout changed");
_Static_assert(offsetof(EXTENSION_CONTROL_BLOCK, lpszMethod) == 104, "control block layout changed");
_Static_assert(offsetof(EXTENSION_CONTROL_BLOCK, GetServerVariable) == 160,
               "control block layout changed");
#endif

#endif /* VELLOD_SDK_ISAPI_H_ */
