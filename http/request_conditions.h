#pragma once

#include <cstddef>

namespace vellod {

// RequestConditions
//
// The precondition headers a request carries beside its record (If-Match, If-Unmodified-Since,
// If-Range): zero-terminated texts in the same bytes as the record's texts, null when absent.
struct RequestConditions {
  const char* if_match = nullptr;
  const char* if_unmodified_since = nullptr;
  const char* if_range = nullptr;
  // The client waits for "100 Continue" before it sends the body, none of which was read yet: the
  // body's reader sends it once the request is found acceptable.
  bool continue_due = false;

  // Rebased() is the same texts in a copy of the bytes: `from` is where they lay, `to` where the
  // copy lies.
  RequestConditions Rebased(const char* from, char* to) const {
    auto move = [&](const char* text) -> const char* {
      return text != nullptr ? to + (text - from) : nullptr;
    };
    return {move(if_match), move(if_unmodified_since), move(if_range), continue_due};
  }
};

}  // namespace vellod
