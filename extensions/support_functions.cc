// ServerSupportFunction: the requests an extension makes of the server.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "extensions/isapi_host.h"
#include "platform/files.h"

namespace vellod {
namespace {

constexpr std::string_view kStatusLineStart = "HTTP/1.1 ";
constexpr std::string_view kServerLine = "\r\nServer: Qor ISAPI 2.1\r\n";
constexpr std::string_view kRedirectHead =
    "HTTP/1.1 302 MOVED TEMPORARILY\r\nServer: Qor ISAPI 1.00(beta)\r\n";
constexpr const char* kDefaultStatus = "200 OK";

// Sets errno to the given reason and returns FALSE, so a caller that gets FALSE can read errno for
// why; the test extension prints that value after a failed request.
BOOL Refuse(int error) {
  errno = error;
  return FALSE;
}

// Header text beyond its limit ends the call with 500.
bool FitsHeaders(IsapiContext& context, size_t more) {
  // Adds the current header text to the size about to be appended, so the limit covers the whole
  // header text. It is checked before anything is appended, so a refused piece leaves the header
  // text as it was.
  if (context.call->headers.size() + more > kMaxModuleHeaders) {
    context.over_limit = true;
    return false;
  }
  return true;
}

// The status line and Server line of a header request, replacing any earlier header text.
void StartHeaders(IsapiContext& context, const char* status) {
  // atoi reads the status text's leading digits: "404 Not Found" gives 404, and a text without
  // digits gives 0.
  context.status_number = std::atoi(status);
  context.ecb.dwHttpStatusCode = 200;
  std::string& headers = context.call->headers;
  headers.assign(kStatusLineStart);
  // The status text is read at most up to half the header limit, so a status without its
  // terminating zero cannot fill the header text by itself.
  headers.append(status, ::strnlen(status, kMaxModuleHeaders / 2));
  headers.append(kServerLine);
}

BOOL SendRedirect(IsapiContext& context, const char* url) {
  if (url == nullptr) {
    return Refuse(ERROR_INVALID_PARAMETER);
  }
  // Only the URL's first bytes, up to the header limit, are read.
  std::string_view target(url, ::strnlen(url, kMaxModuleHeaders));
  // A Location line carries no line break or other control character.
  std::string clean;
  for (char c : target) {
    // Each byte below 0x20 and DEL becomes a percent escape. For example, "/elsewhere\r\nX: 1"
    // becomes "/elsewhere%0D%0AX: 1", which stays inside the Location value.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
      clean.append(escaped);
    } else {
      clean.push_back(c);
    }
  }
  // Status 302 marks the call as a redirect; SendResponseHeader checks for it and leaves this
  // header alone.
  context.call->status = 302;
  std::string& headers = context.call->headers;
  headers.assign(kRedirectHead);
  headers.append("Location: ").append(clean).append("\r\n\r\n");
  // Unlike FitsHeaders, this checks after writing, and the redirect still returns TRUE; only the
  // over_limit flag records the excess.
  if (headers.size() > kMaxModuleHeaders) {
    context.over_limit = true;
  }
  return TRUE;
}

BOOL SendResponseHeader(IsapiContext& context, const char* status, const char* more) {
  // For example, the test extension's "redirect" query asks for a header right after its redirect,
  // and that header is dropped.
  if (context.call->status == 302) {
    return TRUE;  // a redirect asked for before keeps its header
  }
  StartHeaders(context, status != nullptr ? status : kDefaultStatus);
  if (more == nullptr) {
    return TRUE;
  }
  // Text up to and including the first blank line goes to the headers, and anything after it
  // starts the body. "Content-Length: 3\r\n\r\nabc" puts "abc" into the body. Text without a blank
  // line is all header.
  std::string_view rest(more, ::strnlen(more, kMaxModuleOutput));
  size_t blank = rest.find("\r\n\r\n");
  std::string_view header = blank == std::string_view::npos ? rest : rest.substr(0, blank + 4);
  if (!FitsHeaders(context, header.size())) {
    return Refuse(ERROR_NOT_ENOUGH_MEMORY);
  }
  context.call->headers.append(header);
  if (blank != std::string_view::npos) {
    context.call->body.append(rest.substr(blank + 4));
  }
  return TRUE;
}

BOOL SendResponseHeaderEx(IsapiContext& context, const HSE_SEND_HEADER_EX_INFO* info) {
  if (info == nullptr) {
    return Refuse(ERROR_INVALID_PARAMETER);
  }
  StartHeaders(context, info->pszStatus != nullptr ? info->pszStatus : kDefaultStatus);
  // StartHeaders has just set this to 200; here it takes the call's status instead.
  context.ecb.dwHttpStatusCode = static_cast<DWORD>(context.call->status);
  if (info->pszHeader != nullptr) {
    if (!FitsHeaders(context, info->cchHeader)) {
      return Refuse(ERROR_NOT_ENOUGH_MEMORY);
    }
    context.call->headers.append(info->pszHeader, info->cchHeader);
  }
  // Returns FALSE when the status text begins with 500, even though the header was stored. The
  // test's "ex500" query prints this result.
  return context.status_number == 500 ? FALSE : TRUE;
}

// The file goes out from the handler, through sendfile, once the call is back; the extension
// keeps its own descriptor.
BOOL TransmitFile(IsapiContext& context, const HSE_TF_INFO* info) {
  if (info == nullptr || info->pHead == nullptr) {
    return Refuse(ERROR_INVALID_PARAMETER);
  }
  // hFile carries a descriptor number. It is duplicated with close-on-exec, and when the duplicate
  // fails, errno from fcntl is the reason given.
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(info->hFile));
  UniqueFd file(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  FileStatus status;
  if (!file.valid() || !StatusOfFd(file.get(), status).ok() || !status.is_regular) {
    return Refuse(file.valid() ? ERROR_INVALID_PARAMETER : errno);
  }
  // The duplicate shares its file offset with the extension's descriptor, so sending starts where
  // the extension left off. A position of 0 or a failed lseek (-1) gives offset 0. With size 1000
  // and position 300, length is 700.
  off_t position = ::lseek(fd, 0, SEEK_CUR);
  TransmittedFile& transmit = context.call->transmit;
  transmit.head.assign(static_cast<const char*>(info->pHead), info->HeadLength);
  transmit.offset = position > 0 ? position : 0;
  transmit.length = std::max<int64_t>(0, status.size - transmit.offset);
  transmit.tail.clear();
  if (info->pTail != nullptr) {
    transmit.tail.assign(static_cast<const char*>(info->pTail), info->TailLength);
  }
  transmit.file = std::move(file);
  transmit.wanted = true;
  HttpRequest& request = context.call->copy.request;
  // Status 600 marks the call as a file transmission.
  context.call->status = 600;
  // reply_bytes counts the head, the whole file size (not just the part from the offset) and the
  // tail when there is one.
  request.reply_bytes = static_cast<int32_t>(info->HeadLength + status.size +
                                             (info->pTail != nullptr ? info->TailLength : 0));
  return TRUE;
}

BOOL MapUrlToPathEx(IsapiContext& context, const char* url, HSE_URL_MAPEX_INFO* info) {
  if (info == nullptr) {
    return Refuse(ERROR_INVALID_PARAMETER);
  }
  const std::string& library = context.library_path;
  // The path is cut short so the terminating zero always fits. The slash is added only while two
  // bytes remain, then every '/' becomes '\'. For example, "/m.so" becomes "\m.so\" with
  // cchMatchingPath 6.
  size_t length = std::min(library.size(), sizeof info->lpszPath - 1);
  std::memcpy(info->lpszPath, library.data(), length);
  if (length < sizeof info->lpszPath - 2) {
    info->lpszPath[length++] = '/';
  }
  info->lpszPath[length] = '\0';
  std::replace(info->lpszPath, info->lpszPath + length, '/', '\\');
  info->cchMatchingPath = static_cast<DWORD>(length);
  // cchMatchingURL is the whole URL's length, or 0 with no URL.
  info->cchMatchingURL = url != nullptr ? static_cast<DWORD>(std::strlen(url)) : 0;
  info->dwFlags = HSE_URL_FLAGS_READ | HSE_URL_FLAGS_EXECUTE | HSE_URL_FLAGS_SCRIPT;
  return TRUE;
}

}  // namespace

BOOL ServerSupportFunction(HCONN conn, DWORD code, LPVOID buffer, LPDWORD size, LPDWORD data_type) {
  if (code == HSE_REQ_DONE_WITH_SESSION) {
    // May come from another thread of the extension, before or after the host begins to wait.
    auto* context = static_cast<IsapiContext*>(conn);
    if (context == nullptr) {
      return Refuse(ERROR_INVALID_PARAMETER);
    }
    // Notified under the lock: the host may end the call as soon as it sees the flag.
    std::lock_guard<std::mutex> hold(context->lock);
    context->done_with_session = true;
    context->signal.notify_all();
    return TRUE;
  }
  CallbackScope scope(conn);
  IsapiContext* context = scope.context;
  if (context == nullptr) {
    return Refuse(ERROR_INVALID_PARAMETER);
  }
  HttpRequest& request = context->call->copy.request;
  switch (code) {
    case HSE_REQ_SEND_URL_REDIRECT_RESP:
    case HSE_REQ_SEND_URL:
      // Both redirect codes take the URL in buffer.
      return SendRedirect(*context, static_cast<const char*>(buffer));
    case HSE_REQ_SEND_RESPONSE_HEADER:
      // For this code, data_type carries a pointer to the extra header text.
      return SendResponseHeader(*context, static_cast<const char*>(buffer),
                                reinterpret_cast<const char*>(data_type));
    // Accepted and ignored.
    case HSE_REQ_END_RESERVED:
      return TRUE;
    case HSE_REQ_MAP_URL_TO_PATH: {
      // The buffer's size is measured, so that the path is never written past it.
      const std::string& library = context->library_path;
      // The buffer must be larger than the path so its zero fits: a 5-byte path needs *size of at
      // least 6. On refusal *size gives that needed room; on success it gives the length without
      // the zero.
      if (buffer == nullptr || size == nullptr || *size <= library.size()) {
        if (size != nullptr) {
          *size = static_cast<DWORD>(library.size() + 1);
        }
        return Refuse(ERROR_INSUFFICIENT_BUFFER);
      }
      std::memcpy(buffer, library.c_str(), library.size() + 1);
      *size = static_cast<DWORD>(library.size());
      return TRUE;
    }
    case HSE_APPEND_LOG_PARAMETER:
      if (buffer != nullptr) {
        // The parameter goes to standard output, not to the request log.
        std::printf("isapi-parameter : %s\n", static_cast<const char*>(buffer));
      }
      return TRUE;
    case HSE_REQ_IO_COMPLETION:
      // Stores the completion routine and the context passed in data_type.
      context->completion = reinterpret_cast<PFN_HSE_IO_COMPLETION>(buffer);
      context->completion_context = data_type;
      return TRUE;
    case HSE_REQ_TRANSMIT_FILE:
      return TransmitFile(*context, static_cast<const HSE_TF_INFO*>(buffer));
    case HSE_REQ_IS_KEEP_CONN:
      if (buffer == nullptr) {
        return Refuse(ERROR_INVALID_PARAMETER);
      }
      *static_cast<BOOL*>(buffer) = request.keep_alive == 1 ? TRUE : FALSE;
      return TRUE;
    case HSE_REQ_MAP_URL_TO_PATH_EX:
      return MapUrlToPathEx(*context, static_cast<const char*>(buffer),
                            reinterpret_cast<HSE_URL_MAPEX_INFO*>(data_type));
    case HSE_REQ_ABORTIVE_CLOSE:
      // Status 1000 marks an abortive close of the connection.
      context->call->status = 1000;
      return TRUE;
    case HSE_REQ_SEND_RESPONSE_HEADER_EX:
      return SendResponseHeaderEx(*context, static_cast<const HSE_SEND_HEADER_EX_INFO*>(buffer));
    default:
      // Every code not listed is refused with ERROR_INVALID_PARAMETER.
      return Refuse(ERROR_INVALID_PARAMETER);
  }
}

}  // namespace vellod
