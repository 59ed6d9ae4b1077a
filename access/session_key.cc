#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <random>

#include "access/sessions.h"

namespace vellod {

int NewSessionKey() {
  for (;;) {
    uint32_t bits = 0;
    ssize_t got = getrandom(&bits, sizeof bits, 0);
    if (got != static_cast<ssize_t>(sizeof bits)) {
      if (got < 0 && errno != EINTR) {
        // getrandom() is missing or refused: the C++ library's own system source.
        bits = std::random_device()();
      } else {
        continue;  // interrupted or short: draw again
      }
    }
    int key = static_cast<int>(bits & 0x7fffffffu);
    if (key != 0) {
      return key;
    }
  }
}

}  // namespace vellod
