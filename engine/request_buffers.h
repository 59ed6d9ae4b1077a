#pragma once

#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "http/client_connection.h"

namespace vellod {

// RequestBuffers
//
// The buffers (kRequestLimit bytes each) in which a handler's connections keep bytes that are not
// yet a complete request, or that wait behind one. A connection takes one only while such bytes
// wait and gives it back afterwards; a few free ones are kept for the next, the rest freed. One
// per handler thread: no lock.
class RequestBuffers {
 public:
  // Take() is a buffer, or null when memory is short.
  std::unique_ptr<char[]> Take() {
    if (free_.empty()) {
      return std::unique_ptr<char[]>(new (std::nothrow) char[kRequestLimit]);
    }
    std::unique_ptr<char[]> buffer = std::move(free_.back());
    free_.pop_back();
    return buffer;
  }

  // Give() takes a buffer back.
  void Give(std::unique_ptr<char[]> buffer) {
    if (buffer != nullptr && free_.size() < kKept) {
      free_.push_back(std::move(buffer));
    }
  }

  size_t kept() const { return free_.size(); }

 private:
  static constexpr size_t kKept = 8;
  std::vector<std::unique_ptr<char[]>> free_;
};

}  // namespace vellod
