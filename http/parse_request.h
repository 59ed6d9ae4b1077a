#pragma once

#include <span>

#include "http/http_request.h"
#include "http/request_conditions.h"
#include "http/request_head.h"

namespace vellod {

// ParseRequest()
//
// Fills the header fields of `request` from `head`, the head the framing read from the request
// whose head text is `bytes`: the request line and header lines without the line end of the last
// line (RequestFrame::text_end bytes), behind which at least one more byte follows; copies
// nothing. Every text it sets points into `bytes` and is ended in place with a zero byte: the
// target (`uri`, not decoded) by a zero where the white space or line end behind it was, and each
// header value it keeps by a zero where the white space or line end behind the value was. Nothing
// else changes: the request line keeps its line end, so that RequestLineOf() reads it back as it
// was split here (a request line without version that ends in a bare LF right behind its target
// moves the header lines behind it one byte on, into the line end behind the text, to keep that
// LF). http11 and keep_alive come from the version word, then from the Connection options;
// content_length is the head's Content-Length. The precondition headers the record has no place
// for go into `conditions` when given. Sets request_time and date from the cached clock. Returns
// the target (also in `uri`), or nullptr when the request line has no blank behind its method.
char* ParseRequest(HttpRequest& request, const RequestHead& head, std::span<char> bytes,
                   RequestConditions* conditions = nullptr);

// RequestLineOf()
//
// The request line of a request that ParseRequest() filled, as the client sent it: method,
// target and version (empty when the line had none), read from the request line at `buffer`
// (within `received` bytes) with the split of SplitRequestLine(). The zero behind the target
// separates like the white space it replaced, so the parts are those of the parse. Views into the
// receive buffer, valid while it holds the request; all empty without `buffer` or `received`.
RequestLine RequestLineOf(const HttpRequest& request);

}  // namespace vellod
