#ifndef VELLOD_HTTP_HTTP_REQUEST_H_
#define VELLOD_HTTP_HTTP_REQUEST_H_

/* HttpRequest: the record through which one request travels from reception through the
 * dispatcher to the reply, the extensions and the access log. Module libraries receive a pointer
 * to it, so its layout is part of the module interface: C-compatible, fields in this order, native
 * widths. Every text field points into the handler's receive buffer (zero-terminated there) and is
 * valid until the handler's next request; a null text means the header was absent. */

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One part of a reply too big for the reply area. */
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
  kHttpTrace = 32,
  kHttpOptions = 64 /* answered by the server itself; never reaches a module */
};

typedef struct HttpRequest {
  uint8_t method;               /* one bit, see above */
  uint8_t http11;               /* 1 when the request line contains "1.1" */
  uint8_t keep_alive;           /* 1: keep the connection after the reply */
  char date[33];                /* the cached HTTP date at parse time */
  uint32_t client_address;      /* IPv4, network order */
  char client_address_text[20]; /* dotted text of client_address */
  char* client_name;            /* the client's host name, or null */
  time_t request_time;          /* the cached clock at parse time */
  int32_t server_port;          /* listening port of the connection */
  int32_t socket;               /* the client socket */
  char* user;                   /* the authenticated user name */
  char* authorization;
  char* query;        /* after "?" of the target */
  char* path_info;    /* extra path after a mapped script or extension */
  char* server_name;  /* the host's servername */
  void* listen_entry; /* the connection's listening address */
  char* file_path;    /* buffer of the mapped file system path */
  char* user_agent;
  char* cookie;
  char* referer;
  char* range;
  char* buffer; /* the start of the receive buffer: the request line */
  char* uri;    /* the request target, trimmed, not decoded */
  char* accept;
  char* if_modified_since;
  char* if_none_match;
  char* accept_encoding;
  char* accept_language;
  char* host;
  char* content_type;
  int32_t content_length;
  char* body;           /* first body byte (POST and PUT) */
  int32_t reply_room;   /* bytes free at reply */
  int32_t reply_length; /* length of the reply text a module produced */
  char* reply;          /* the reply area */
  int32_t session_id;   /* 0: none */
  int32_t param_text_length;
  int32_t param_count; /* parameters; after a module, its reply flags */
  RequestParam* params;
  uint8_t reserved;
  int32_t status;      /* reply status for the access log */
  int32_t received;    /* bytes of this request in the buffer */
  int32_t reply_bytes; /* bytes of the reply, for the access log */
  int32_t generation;
  int32_t session_key;
  int32_t part_count;
  int32_t body_remaining; /* body bytes still on the socket */
  ReplyPart* parts;
  char* root_dir;      /* the document root that applies */
  char* reply_headers; /* 4096-byte buffer for module header lines */
} HttpRequest;

#ifdef __cplusplus
} /* extern "C" */

#include <cstddef>
#include <type_traits>

static_assert(std::is_standard_layout_v<HttpRequest>);
static_assert(std::is_trivially_copyable_v<HttpRequest>);
static_assert(offsetof(HttpRequest, method) == 0);
static_assert(offsetof(HttpRequest, http11) == 1);
static_assert(offsetof(HttpRequest, keep_alive) == 2);
static_assert(offsetof(HttpRequest, date) == 3);
static_assert(offsetof(HttpRequest, client_address) == 36);
static_assert(offsetof(HttpRequest, client_address_text) == 40);
static_assert(offsetof(HttpRequest, client_name) == 64);
static_assert(offsetof(HttpRequest, reserved) > offsetof(HttpRequest, params));
static_assert(offsetof(HttpRequest, reply_headers) + sizeof(char*) == sizeof(HttpRequest));
#endif

#endif /* VELLOD_HTTP_HTTP_REQUEST_H_ */
