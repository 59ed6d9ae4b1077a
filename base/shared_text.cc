/*
 * Allocates and frees zero-filled text blocks.
 */
#include "base/shared_text.h"

#include <cstdlib>
#include <new>

namespace vellod {

char* AllocText(const char* /*tag*/, int /*ignored*/, size_t size) {
  // A size of zero asks for one byte, so a null from calloc always means failure.
  void* block = std::calloc(size > 0 ? size : 1, 1);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return static_cast<char*>(block);
}

void FreeText(char* block) { std::free(block); }

}  // namespace vellod
