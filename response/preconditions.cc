/*
 * Judges a request's conditional headers against one file's entity tag and modification time.
 * NextTag walks a comma-separated tag list one entry at a time; EntityTagListMatches builds on it,
 * and IfRangeHolds reads a single tag with it. The three public checks read separate headers and
 * share no state. A date that ParseHttpDate rejects makes each check give its neutral answer: the
 * change is allowed, the client's copy is not current, and the range is not applied.
 */
#include "response/preconditions.h"

#include <ctime>

#include "base/http_date.h"
#include "http/request_head.h"

namespace vellod {
namespace {

// The next entity tag of a list: W/ and the quoted text, white space and commas around it passed
// over. False at the end of the list or at text that is no tag.
bool NextTag(std::string_view& list, std::string_view& opaque, bool& weak) {
  // Skipping commas as well as white space lets empty entries such as ", ," pass without ending
  // the list.
  while (!list.empty() && (IsWhiteSpace(list.front()) || list.front() == ',')) {
    list.remove_prefix(1);
  }
  if (list.empty()) {
    return false;
  }
  weak = list.starts_with("W/");
  if (weak) {
    list.remove_prefix(2);
  }
  if (list.empty() || list.front() != '"') {
    return false;
  }
  // No escape is looked for, so the tag ends at the next quote. For `"x", "t1"` the first call
  // gives x and leaves `, "t1"`, and the second call gives t1.
  const size_t close = list.find('"', 1);
  if (close == std::string_view::npos) {
    return false;
  }
  opaque = list.substr(1, close - 1);
  list.remove_prefix(close + 1);
  return true;
}

}  // namespace

bool EntityTagListMatches(std::string_view list, std::string_view tag, bool weak) {
  list = TrimWhiteSpace(list);
  // "*" matches only as the whole trimmed list; in `"a", *` the loop stops at the star.
  if (list == "*") {
    return true;
  }
  std::string_view opaque;
  bool is_weak = false;
  // A malformed entry ends the loop, so tags after it are never compared.
  while (NextTag(list, opaque, is_weak)) {
    if (opaque == tag && (weak || !is_weak)) {
      return true;
    }
  }
  return false;
}

bool ChangePreconditionsHold(const RequestConditions& conditions, const FileValidators& file) {
  if (conditions.if_match != nullptr) {
    // When If-Match is present it alone decides, and a missing file fails it even for "*".
    return file.exists && EntityTagListMatches(conditions.if_match, file.entity_tag, false);
  }
  if (conditions.if_unmodified_since != nullptr && file.exists) {
    time_t when = 0;
    if (ParseHttpDate(TrimWhiteSpace(conditions.if_unmodified_since), when)) {
      // A file modified in the given second still counts as unmodified.
      return file.modified_time <= when;
    }
  }
  return true;
}

bool ClientCopyIsCurrent(const HttpRequest& request, const FileValidators& file) {
  if (!file.exists) {
    return false;
  }
  if (request.if_none_match != nullptr) {
    return EntityTagListMatches(request.if_none_match, file.entity_tag, true);
  }
  // A PUT or DELETE never treats If-Modified-Since as making the client's copy current.
  if (request.if_modified_since == nullptr || request.method == kHttpPut ||
      request.method == kHttpDelete) {
    return false;
  }
  // Old browsers add "; length=..." behind the date.
  std::string_view since(request.if_modified_since);
  // When there is no ';', find gives npos and substr keeps the whole value.
  since = TrimWhiteSpace(since.substr(0, since.find(';')));
  time_t when = 0;
  return ParseHttpDate(since, when) && file.modified_time <= when;
}

bool IfRangeHolds(const RequestConditions& conditions, const FileValidators& file) {
  if (conditions.if_range == nullptr) {
    return true;
  }
  std::string_view value = TrimWhiteSpace(conditions.if_range);
  // A value that opens with a quote or W/ is read as a tag; anything else is read as a date.
  if (!value.empty() && (value.front() == '"' || value.starts_with("W/"))) {
    std::string_view opaque;
    bool weak = false;
    // The trailing check makes a second tag or stray text behind the first one fail the condition.
    return NextTag(value, opaque, weak) && !weak && opaque == file.entity_tag &&
           TrimWhiteSpace(value).empty();
  }
  time_t when = 0;
  // Only the exact second holds, so a later date sends the whole file.
  return ParseHttpDate(value, when) && file.modified_time == when;
}

}  // namespace vellod
