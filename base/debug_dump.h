#pragma once

#include <cstdint>
#include <string>

namespace vellod {

// DebugDump
//
// The debug dumps the process was started with (the "D" switch): requests, and from level 2 on
// replies, appended to `file`. Set before any worker thread runs and only read afterwards.
struct DebugDump {
  // 0: none; 1-9 as given; the compact request dumps are -2 (254 in the switch's byte).
  int8_t level = 0;
  std::string file;  // the installation's "/temp.txt"
};

}  // namespace vellod
