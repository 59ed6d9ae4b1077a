#pragma once

#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>

namespace vellod {

// ReplyBuffer
//
// Builds a reply in a buffer the caller owns (the free tail of the receive buffer, or a small
// frame buffer) and never writes past its end. Nothing is allocated.
class ReplyBuffer {
 public:
  explicit ReplyBuffer(std::span<char> area) : area_(area) {}

  // Append() adds `text` whole and returns true, or adds nothing and returns false when it does
  // not fit.
  bool Append(std::string_view text) {
    if (text.size() > Room()) {
      return false;
    }
    if (!text.empty()) {
      std::memcpy(area_.data() + used_, text.data(), text.size());
    }
    used_ += text.size();
    return true;
  }

  // AppendCut() adds as much of `text` as fits; returns the bytes added.
  size_t AppendCut(std::string_view text) {
    size_t n = text.size() < Room() ? text.size() : Room();
    Append(text.substr(0, n));
    return n;
  }

  // Free() is the unused tail; Advance() takes `n` bytes of it that the caller has written.
  std::span<char> Free() const { return area_.subspan(used_); }
  void Advance(size_t n) { used_ += n < Room() ? n : Room(); }

  // Truncate() forgets everything from `size` on.
  void Truncate(size_t size) { used_ = size < used_ ? size : used_; }

  size_t Room() const { return area_.size() - used_; }
  size_t size() const { return used_; }
  char* data() const { return area_.data(); }
  std::string_view Text() const { return std::string_view(area_.data(), used_); }

 private:
  std::span<char> area_;
  size_t used_ = 0;
};

}  // namespace vellod
