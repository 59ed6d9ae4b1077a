#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <random>

#include "access/sessions.h"

namespace vellod {
namespace {

// Keys drawn from the system's source at a time, so that a module request does not cost a system
// call of its own for its key.
constexpr size_t kKeysPerDraw = 64;

// Fills `bits` from getrandom(), or from the C++ library's own system source when getrandom() is
// missing or refused.
void Draw(uint32_t* bits, size_t count) {
  auto* bytes = reinterpret_cast<unsigned char*>(bits);
  size_t wanted = count * sizeof *bits;
  while (wanted > 0) {
    ssize_t got = getrandom(bytes, wanted, 0);
    if (got > 0) {
      bytes += got;
      wanted -= static_cast<size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      std::random_device source;
      for (size_t i = 0; i < count; ++i) {
        bits[i] = source();
      }
      return;
    }
  }
}

}  // namespace

int NewSessionKey() {
  thread_local uint32_t keys[kKeysPerDraw];
  thread_local size_t left = 0;
  for (;;) {
    if (left == 0) {
      Draw(keys, kKeysPerDraw);
      left = kKeysPerDraw;
    }
    const uint32_t bits = keys[--left];
    keys[left] = 0;  // a key handed out is not kept
    const int key = static_cast<int>(bits & 0x7fffffffu);
    if (key != 0) {
      return key;
    }
  }
}

}  // namespace vellod
