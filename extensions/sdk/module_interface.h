#ifndef VELLOD_SDK_MODULE_INTERFACE_H_
#define VELLOD_SDK_MODULE_INTERFACE_H_

/* The service and servlet module interface of vellod, for module libraries in C or C++.
 *
 * A module is a shared library (.so) named by the "exec" setting of a "module" block; the words in
 * that path decide its kind: "cgi_bin" a service module, "servext" or "wdbs" a servlet module.
 *
 *   int ExecSvc(HttpRequest* request);                                         service module
 *   int ExecServlet(char* request_text, HttpRequest* request,
 *                   int header_length, unsigned char trace_level);             servlet module
 *
 * The module reads the request's fields and leaves its reply in them: reply text at `reply`
 * (at most `reply_room` bytes) with its length in `reply_length`, header lines (each ending in
 * CR LF, at most VELLOD_REPLY_HEADERS_SIZE bytes with the terminating zero) in `reply_headers`,
 * a status in `status` (400 and above: the server's error page with the zero-terminated reply text
 * as its message) and reply flags in `param_count` (VELLOD_REPLY_CLOSE, VELLOD_REPLY_WRAP). A
 * longer reply goes into a buffer of the module's own from malloc(), put into `reply`; the server
 * frees it after sending. The server calls modules on its threads (the thread that serves the
 * request, or a module thread), several requests at once: a module must be reentrant.
 *
 * The record's layout is the native one of the platform; VELLOD_MODULE_INTERFACE_VERSION changes
 * whenever it changes. A module may export
 *
 *   const int vellod_module_interface = VELLOD_MODULE_INTERFACE_VERSION;
 *
 * and the server then refuses to call it when the versions differ. */

#include <stdint.h>
#include <time.h>

#define VELLOD_MODULE_INTERFACE_VERSION 1

#ifdef __cplusplus
extern "C" {
#endif

/* One part of a reply too big for the reply area (part_count parts at parts). */
typedef struct ReplyPart {
  int32_t length;
  int32_t reserved;
  char* data;
} ReplyPart;

/* A parsed query or form parameter. */
typedef struct RequestParam {
  char* name;
  char* value;
} RequestParam;

/* Method bits of HttpRequest.method. */
enum {
  kHttpGet = 1,
  kHttpPost = 2,
  kHttpHead = 4,
  kHttpDelete = 8,
  kHttpPut = 16,
  kHttpTrace = 32
};

/* Reply flags a module leaves in param_count. */
#define VELLOD_REPLY_CLOSE 1 /* close the connection after the reply */
#define VELLOD_REPLY_WRAP 4  /* send the reply text as the message of a 200 page */
/* The status of a module that has sent its whole reply itself. */
#define VELLOD_STATUS_SENT 600
#define VELLOD_REPLY_HEADERS_SIZE 4096

/* The request. Texts are zero-terminated, null when the header was absent, and valid during the
 * call. */
typedef struct HttpRequest {
  uint8_t method;               /* one bit, see above */
  uint8_t http11;               /* 1 for an HTTP/1.1 request */
  uint8_t keep_alive;           /* 1 when the connection stays open */
  char date[33];                /* HTTP date of the request time */
  uint32_t client_address;      /* client IPv4 address, network order */
  char client_address_text[20]; /* its dotted text */
  char* client_name;            /* client host name, or null */
  time_t request_time;          /* request time, seconds */
  int32_t server_port;          /* listening port */
  int32_t socket;               /* client socket: read it only through the body fields */
  char* user;                   /* authenticated user name, or null */
  char* authorization;
  char* query;        /* query string, or null */
  char* path_info;    /* extra path, or null */
  char* server_name;  /* the host's servername */
  void* listen_entry; /* the connection's listening address */
  char* file_path;    /* not used for modules */
  char* user_agent;
  char* cookie;
  char* referer;
  char* range;
  char* buffer; /* the request as received (servlets: the request text) */
  char* uri;    /* request path (after the module's segment for modules found by name) */
  char* accept;
  char* if_modified_since;
  char* if_none_match;
  char* accept_encoding;
  char* accept_language;
  char* host;
  char* content_type;
  int32_t content_length; /* body length */
  char* body;             /* first body byte */
  int32_t reply_room;     /* bytes available at reply */
  int32_t reply_length;   /* set by the module: length of its reply text */
  char* reply;            /* reply area, or a malloc() buffer of the module */
  int32_t session_id;     /* the request's session id; 0 ends a session, a new id starts one */
  int32_t param_text_length;
  int32_t param_count; /* parameter pairs on entry; the module's reply flags on return */
  RequestParam* params;
  uint8_t reserved;
  int32_t status;         /* set by the module: reply status */
  int32_t received;       /* request bytes in the buffer */
  int32_t reply_bytes;    /* bytes sent, when the module sends itself */
  int32_t generation;     /* server generation number */
  int32_t session_key;    /* key of a new session */
  int32_t part_count;     /* set by the module: number of reply parts */
  int32_t body_remaining; /* body bytes not in the buffer */
  ReplyPart* parts;       /* set by the module: the reply parts */
  char* root_dir;         /* the module's dirpath, else the host's doc_root */
  char* reply_headers;    /* VELLOD_REPLY_HEADERS_SIZE bytes for header lines sent first */
} HttpRequest;

typedef int (*PFN_EXECSVC)(HttpRequest* request);
typedef int (*PFN_EXECSERVLET)(char* request_text, HttpRequest* request, int header_length,
                               unsigned char trace_level);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The layout on 64-bit Linux; a change of a field's place must change the version above. */
#define VELLOD_MODULE_LAYOUT(X)                                                             \
  X(method, 0) X(http11, 1) X(keep_alive, 2) X(date, 3) X(client_address, 36)               \
  X(client_address_text, 40) X(client_name, 64) X(request_time, 72) X(server_port, 80)      \
  X(socket, 84) X(user, 88) X(authorization, 96) X(query, 104) X(path_info, 112)            \
  X(server_name, 120) X(listen_entry, 128) X(file_path, 136) X(user_agent, 144)             \
  X(cookie, 152) X(referer, 160) X(range, 168) X(buffer, 176) X(uri, 184) X(accept, 192)    \
  X(if_modified_since, 200) X(if_none_match, 208) X(accept_encoding, 216)                   \
  X(accept_language, 224) X(host, 232) X(content_type, 240) X(content_length, 248)          \
  X(body, 256) X(reply_room, 264) X(reply_length, 268) X(reply, 272) X(session_id, 280)     \
  X(param_text_length, 284) X(param_count, 288) X(params, 296) X(reserved, 304)             \
  X(status, 308) X(received, 312) X(reply_bytes, 316) X(generation, 320)                    \
  X(session_key, 324) X(part_count, 328) X(body_remaining, 332) X(parts, 336)               \
  X(root_dir, 344) X(reply_headers, 352)
#define VELLOD_MODULE_RECORD_SIZE 360

#if defined(__LP64__) && defined(__linux__)
#ifdef __cplusplus
#include <cstddef>
#define VELLOD_LAYOUT_ASSERT(field, offset) \
  static_assert(offsetof(HttpRequest, field) == (offset), "HttpRequest." #field " moved");
#else
#include <stddef.h>
#define VELLOD_LAYOUT_ASSERT(field, offset) \
  _Static_assert(offsetof(HttpRequest, field) == (offset), "HttpRequest." #field " moved");
#endif
VELLOD_MODULE_LAYOUT(VELLOD_LAYOUT_ASSERT)
#ifdef __cplusplus
static_assert(sizeof(HttpRequest) == VELLOD_MODULE_RECORD_SIZE, "HttpRequest size changed");
#else
_Static_assert(sizeof(HttpRequest) == VELLOD_MODULE_RECORD_SIZE, "HttpRequest size changed");
#endif
#undef VELLOD_LAYOUT_ASSERT
#endif

#endif /* VELLOD_SDK_MODULE_INTERFACE_H_ */
