/*
 * Counts the processors in this process's affinity mask, falling back to the hardware thread count
 * and then to 1 when either gives nothing.
 */
#include "platform/processors.h"

#include <sched.h>

#include <thread>

namespace vellod {

int UsableProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) {
      return count;
    }
  }
  const unsigned known = std::thread::hardware_concurrency();
  return known > 0 ? static_cast<int>(known) : 1;
}

}  // namespace vellod
