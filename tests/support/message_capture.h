#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/message_log.h"

namespace vellod {

// MessageCapture
//
// Records every numbered message written while it lives (number and expanded line; the line is
// empty when the catalogue has no such number). Install at most one at a time.
class MessageCapture {
 public:
  struct Entry {
    int number;
    std::string line;
  };

  MessageCapture() { SetMessageObserver(&Record, this); }
  ~MessageCapture() { SetMessageObserver(nullptr, nullptr); }
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;

  const std::vector<Entry>& entries() const { return entries_; }

  std::vector<int> numbers() const {
    std::vector<int> result;
    for (const Entry& e : entries_) {
      result.push_back(e.number);
    }
    return result;
  }

  int Count(int number) const {
    int n = 0;
    for (const Entry& e : entries_) {
      n += e.number == number ? 1 : 0;
    }
    return n;
  }

  void Clear() { entries_.clear(); }

 private:
  static void Record(int number, std::string_view line, void* context) {
    static_cast<MessageCapture*>(context)->entries_.push_back({number, std::string(line)});
  }

  std::vector<Entry> entries_;
};

}  // namespace vellod
