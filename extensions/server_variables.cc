// GetServerVariable: what an extension may ask about its request and the server.

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "base/text.h"
#include "extensions/isapi_host.h"
#include "http/listen_table.h"
#include "platform/socket.h"

namespace vellod {
namespace {

// Composed values are bounded as the server's work buffer bounds them.
constexpr size_t kValueRoom = 4096;

// Lookup's outcome, which GetServerVariable turns into TRUE or into FALSE with the errno shown for
// each case.
enum class Found : uint8_t {
  kValue,   // the value is in `value`
  kNone,    // the variable has no value here: ERROR_NO_DATA
  kAbsent,  // unknown name, or a value the request does not have: ERROR_INVALID_INDEX
};

// A fixed buffer with no terminating zero; Append cuts a part off at kValueRoom without reporting
// it, e.g. at length 4090 a 10-byte part adds only 6 bytes and length becomes 4096.
struct Value {
  char text[kValueRoom];
  size_t length = 0;

  // Replaces rather than extends, since length is reset first; it always returns kValue so
  // Lookup's branches can return its result directly.
  Found Set(std::string_view part) {
    length = 0;
    Append(part);
    return Found::kValue;
  }
  void Append(std::string_view part) {
    size_t room = kValueRoom - length;
    size_t n = std::min(room, part.size());
    std::memcpy(text + length, part.data(), n);
    length += n;
  }
};

// A null text (header absent) gives kNone, which becomes ERROR_NO_DATA; a present but empty text
// is still a value of length 0.
Found OptionalText(Value& value, const char* text) {
  return text != nullptr ? value.Set(text) : Found::kNone;
}

// The header lines of ALL_HTTP, in their order; the preconditions come last.
void AppendHeaderLines(Value& value, const HttpRequest& request,
                       const RequestConditions& conditions) {
  // Absent headers add no line, so ALL_HTTP lists only headers the request carried, each ending in
  // CR LF.
  auto line = [&value](std::string_view prefix, const char* text) {
    if (text != nullptr) {
      value.Append(prefix);
      value.Append(text);
      value.Append("\r\n");
    }
  };
  line("HTTP_ACCEPT: ", request.accept);
  line("HTTP_ACCEPT_LANGUAGE: ", request.accept_language);
  // Only keep_alive equal to 1 counts as a Connection header; there is no stored header text to
  // copy.
  if (request.keep_alive == 1) {
    value.Append("HTTP_CONNECTION: Keep-Alive\r\n");
  }
  line("HTTP_HOST: ", request.host);
  line("HTTP_REFERER: ", request.referer);
  line("HTTP_USER_AGENT: ", request.user_agent);
  line("HTTP_ACCEPT_ENCODING: ", request.accept_encoding);
  line("HTTP_IF_MODIFIED_SINCE: ", request.if_modified_since);
  line("HTTP_IF_NONE_MATCH: ", request.if_none_match);
  line("HTTP_IF_MATCH: ", conditions.if_match);
  line("HTTP_IF_UNMODIFIED_SINCE: ", conditions.if_unmodified_since);
  line("HTTP_IF_RANGE: ", conditions.if_range);
}

// Names answered with ERROR_NO_DATA rather than ERROR_INVALID_INDEX; Lookup checks them only after
// every name with a value.
constexpr std::string_view kNoValue[] = {
    "APPL_MD_PATH",        "AUTH_PASSWORD",       "AUTH_USER",         "INSTANCE_META_PATH",
    "REMOTE_USER",         "CERT_COOKIE",         "CERT_FLAGS",        "CERT_ISSUER",
    "CERT_KEYSIZE",        "CERT_SECRETKEYSIZE",  "CERT_SERIALNUMBER", "CERT_SERVER_ISSUER",
    "CERT_SERVER_SUBJECT", "CERT_SUBJECT",        "HTTPS_KEYSIZE",     "HTTPS_SECRETKEYSIZE",
    "HTTPS_SERVER_ISSUER", "HTTPS_SERVER_SUBJECT"};

// Names are compared case-sensitively, except SERVER_PORT_SECURE and UNMAPPED_REMOTE_USER, which
// use EqualsNoCase; an empty script_name is treated as no script.
Found Lookup(std::string_view name, const IsapiContext& context, Value& value) {
  const HttpRequest& request = context.call->copy.request;
  const std::string& library = context.library_path;
  const char* script =
      context.call->script_name.empty() ? nullptr : context.call->script_name.c_str();
  // ALL_RAW is the ALL_HTTP text preceded by a "URL: " line when a script name is known; length is
  // cleared here because only Append is used below.
  if (name == "ALL_HTTP" || name == "ALL_RAW") {
    value.length = 0;
    if (name == "ALL_RAW" && script != nullptr) {
      value.Append("URL: ");
      value.Append(script);
      value.Append("\r\n");
    }
    AppendHeaderLines(value, request, context.call->conditions);
    return Found::kValue;
  }
  if (name == "APPL_PHYSICAL_PATH") {
    return library.empty() ? Found::kNone : value.Set(library);
  }
  if (name == "AUTH_TYPE") {
    // Reports "Basic" whenever an Authorization header is present, whatever scheme it names.
    return request.authorization != nullptr ? value.Set("Basic") : Found::kNone;
  }
  if (name == "HTTP_COOKIE") return OptionalText(value, request.cookie);
  if (name == "CONTENT_LENGTH") return value.Set(std::to_string(request.content_length));
  if (name == "CONTENT_TYPE") return OptionalText(value, request.content_type);
  if (name == "HTTP_ACCEPT") return OptionalText(value, request.accept);
  if (name == "HTTP_ACCEPT_LANGUAGE") return OptionalText(value, request.accept_language);
  if (name == "HTTP_CONNECTION") {
    return request.keep_alive == 1 ? value.Set("Keep-Alive") : Found::kNone;
  }
  if (name == "HTTP_HOST") return OptionalText(value, request.host);
  if (name == "HTTP_REFERER") return OptionalText(value, request.referer);
  if (name == "HTTP_USER_AGENT") return OptionalText(value, request.user_agent);
  if (name == "HTTP_ACCEPT_ENCODING") return OptionalText(value, request.accept_encoding);
  // The preconditions, so that an extension can judge them for what it serves.
  const RequestConditions& conditions = context.call->conditions;
  if (name == "HTTP_IF_MODIFIED_SINCE") return OptionalText(value, request.if_modified_since);
  if (name == "HTTP_IF_NONE_MATCH") return OptionalText(value, request.if_none_match);
  if (name == "HTTP_IF_MATCH") return OptionalText(value, conditions.if_match);
  if (name == "HTTP_IF_UNMODIFIED_SINCE") {
    return OptionalText(value, conditions.if_unmodified_since);
  }
  if (name == "HTTP_IF_RANGE") return OptionalText(value, conditions.if_range);
  if (name == "HTTPS") return value.Set("off");
  if (name == "INSTANCE_ID") return value.Set("1");
  if (name == "PATH_INFO") return OptionalText(value, request.path_info);
  if (name == "PATH_TRANSLATED") {
    if (library.empty()) {
      return Found::kNone;
    }
    // The library's directory plus path_info without its leading slash: "/srv/ext/app.so" with
    // "/a/b" gives "/srv/ext/a/b"; a library path without a separator gives "/a/b".
    size_t cut = library.find_last_of("/\\");
    value.Set(std::string_view(library).substr(0, cut == std::string::npos ? 0 : cut));
    value.Append("/");
    if (request.path_info != nullptr) {
      value.Append(request.path_info[0] == '/' ? request.path_info + 1 : request.path_info);
    }
    return Found::kValue;
  }
  if (name == "QUERY_STRING") {
    // A missing query answers ERROR_INVALID_INDEX, unlike the absent headers above, which answer
    // ERROR_NO_DATA.
    return request.query != nullptr ? value.Set(request.query) : Found::kAbsent;
  }
  if (name == "REMOTE_ADDR") return value.Set(request.client_address_text);
  if (name == "REMOTE_HOST") {
    // An empty host name counts as none; the dotted address is the fallback.
    if (request.client_name != nullptr && request.client_name[0] != '\0') {
      return value.Set(request.client_name);
    }
    return request.client_address_text[0] != '\0' ? value.Set(request.client_address_text)
                                                  : Found::kNone;
  }
  if (name == "REQUEST_METHOD") {
    // Only GET and POST have a value; HEAD, PUT, DELETE and TRACE answer ERROR_NO_DATA.
    return request.method == kHttpGet    ? value.Set("GET")
           : request.method == kHttpPost ? value.Set("POST")
                                         : Found::kNone;
  }
  if (name == "SCRIPT_NAME") return script != nullptr ? value.Set(script) : Found::kNone;
  if (name == "SERVER_NAME") {
    // The name from HostName() comes first; the listening entry's host is used only when it is
    // empty.
    std::string host = HostName();
    if (!host.empty()) {
      return value.Set(host);
    }
    const auto* entry = static_cast<const ListenEntry*>(request.listen_entry);
    return entry != nullptr ? value.Set(TextOf(entry->host)) : Found::kNone;
  }
  if (name == "SERVER_PORT") return value.Set(std::to_string(request.server_port));
  if (name == "SERVER_PROTOCOL") return value.Set("HTTP/1.1");
  if (name == "SERVER_SOFTWARE") return value.Set("Qor Win32, ISAPI ENGINE 2.0");
  if (EqualsNoCase(name, "SERVER_PORT_SECURE")) return value.Set("0");
  if (EqualsNoCase(name, "UNMAPPED_REMOTE_USER")) return value.Set("");
  // Without a script name, URL answers ERROR_INVALID_INDEX while SCRIPT_NAME answers
  // ERROR_NO_DATA.
  if (name == "URL") return script != nullptr ? value.Set(script) : Found::kAbsent;
  for (std::string_view none : kNoValue) {
    if (name == none) {
      return Found::kNone;
    }
  }
  return Found::kAbsent;
}

}  // namespace

BOOL GetServerVariable(HCONN conn, LPSTR name, LPVOID buffer, LPDWORD size) {
  // The context comes from CallbackScope for this connection; a null context, name or size fails
  // with ERROR_INVALID_PARAMETER before any lookup.
  CallbackScope scope(conn);
  IsapiContext* context = scope.context;
  if (context == nullptr || name == nullptr || size == nullptr) {
    errno = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  Value value;
  switch (Lookup(name, *context, value)) {
    case Found::kNone:
      errno = ERROR_NO_DATA;
      return FALSE;
    case Found::kAbsent:
      errno = ERROR_INVALID_INDEX;
      return FALSE;
    case Found::kValue:
      break;
  }
  // The buffer needs only the value's length, not room for a zero. If it is too small, *size is
  // set to the length needed, e.g. a 9-byte value with *size 5 sets *size to 9 and fails. A null
  // buffer passes only with *size 0 and an empty value.
  if (value.length > *size || (buffer == nullptr && *size != 0)) {
    *size = static_cast<DWORD>(value.length);
    errno = ERROR_INSUFFICIENT_BUFFER;
    return FALSE;
  }
  // The value, filled with zero bytes up to the buffer's size; a buffer exactly as long as the
  // value gets no terminating zero.
  std::memcpy(buffer, value.text, value.length);
  // On success *size keeps the buffer's size rather than the value's length, so a caller finds the
  // end at the first zero byte.
  std::memset(static_cast<char*>(buffer) + value.length, 0, *size - value.length);
  return TRUE;
}

}  // namespace vellod
