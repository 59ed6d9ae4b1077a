#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "http/http_request.h"  // a C record: ::HttpRequest
#include "logging/log_format.h"

namespace vellod {

// The line area of a handler: one rendered log line holds at most this many bytes, CR LF
// included. It fits an empty log buffer, so every line can be appended whole.
inline constexpr size_t kLogLineArea = 8192;

// FormatLogLine()
//
// Renders `request` by `fields` into `destination`: for each field its prefix, its value, its
// suffix and a blank, the last blank replaced by CR LF; without fields (or with `fields` null) a
// single LF. Values that come from the request or the environment have their control characters,
// double quotes and backslashes written as "\xHH", so that no request can end a quoted field (a
// value ending in a backslash would make its closing quote read as escaped) or forge a line;
// the values of "C", "e", "f", "i", "r" and "v" have their blanks written as "+". A line longer
// than `destination` is cut and still ends with CR LF. The value of an Authorization header is
// never written ("[hidden]"). Reads `request` only; the request line ("r") is its method, target
// and version as received (RequestLineOf()). `destination` must hold at least 2 bytes. Returns the
// bytes written.
size_t FormatLogLine(const HttpRequest& request, const LogFieldList* fields,
                     std::span<char> destination);

// RequestHeaderValue()
//
// The value of the request header `name` (without regard to case) for the "i" directive: Accept,
// Accept-Language, Accept-Encoding, Authorization, Cookie, Content-Type, Host, Referer, Range and
// User-Agent give the request's field, Content-Length its number in decimal (written into
// `scratch`, at least 12 bytes). An absent header, a Content-Length of 0 and any other name give
// "-". The returned view points into the request's buffer or `scratch`.
std::string_view RequestHeaderValue(const HttpRequest& request, std::string_view name,
                                    std::span<char> scratch);

}  // namespace vellod
