#pragma once

#include <cstddef>
#include <memory>

namespace vellod {

// AllocText()
//
// A zero-filled block of `size` bytes shared between parts of the server. The tag ("STRING") and
// the second argument are not used. Release it with FreeText(); hold it in a SharedText.
char* AllocText(const char* tag, int ignored, size_t size);

// FreeText()
//
// Releases a block from AllocText(); nullptr is ignored.
void FreeText(char* block);

struct FreeTextDeleter {
  void operator()(char* block) const { FreeText(block); }
};

// SharedText
//
// The owner of an AllocText() block.
using SharedText = std::unique_ptr<char[], FreeTextDeleter>;

}  // namespace vellod
