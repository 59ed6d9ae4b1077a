#pragma once

namespace vellod {

// The values of the process's run state, the stop signal every worker thread polls.
inline constexpr int kRunning = 0;
inline constexpr int kRestartRequested = 1;
inline constexpr int kShutdownRequested = 2;

}  // namespace vellod
