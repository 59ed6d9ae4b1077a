#pragma once

#include <cstdint>
#include <string_view>

#include "http/http_request.h"  // a C record: ::HttpRequest
#include "http/request_conditions.h"

namespace vellod {

// FileValidators
//
// What a request's preconditions are judged against: the file's entity tag (without quotes; the
// server's tags are strong) and its modification time, or a file that does not exist.
struct FileValidators {
  bool exists = false;
  std::string_view entity_tag;
  int64_t modified_time = 0;
};

// EntityTagListMatches()
//
// Whether the list `list` (entity tags separated by commas, or "*") names `tag`: "*" matches any
// existing file; `weak` compares weakly (a W/ tag matches its strong form), else a weak tag never
// matches. A list that is not made of quoted tags matches nothing.
bool EntityTagListMatches(std::string_view list, std::string_view tag, bool weak);

// ChangePreconditionsHold()
//
// If-Match (strong comparison), and without it If-Unmodified-Since (a date the file was not
// modified after; an invalid date is ignored): false when they fail and the request is answered
// 412, so that no one replaces or deletes a file they have not seen.
bool ChangePreconditionsHold(const RequestConditions& conditions, const FileValidators& file);

// ClientCopyIsCurrent()
//
// If-None-Match (weak comparison, lists and "*"), and only without it If-Modified-Since (a valid
// date in any of the three forms that the file was not modified after): true when the client's
// copy is current (a GET or HEAD is answered 304; a change 412).
bool ClientCopyIsCurrent(const HttpRequest& request, const FileValidators& file);

// IfRangeHolds()
//
// Whether a Range applies under If-Range: true without the header; with an entity tag when it is
// the file's tag by strong comparison; with a date when it is exactly the file's modification
// time. Otherwise the whole file is sent, so that a resumed download never mixes two versions.
bool IfRangeHolds(const RequestConditions& conditions, const FileValidators& file);

}  // namespace vellod
