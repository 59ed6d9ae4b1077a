#pragma once

namespace vellod {

// UsableProcessorCount()
//
// The processors this process may run on (its affinity set, so a server started under taskset or
// in a cpuset counts only its own), at least 1.
int UsableProcessorCount();

}  // namespace vellod
