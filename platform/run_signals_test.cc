#include "platform/run_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>

namespace vellod {
namespace {

std::atomic<int> g_state{0};

// One test owns the process's signal handlers; raise() runs the handler before it returns.
TEST(RunSignalsTest, HangupRestartsOnlyARunningServerAndStopsAreRemembered) {
  InstallRunStateSignals(g_state, 2, 1);
  EXPECT_FALSE(StopSignalReceived());

  ::raise(SIGHUP);
  EXPECT_EQ(g_state.load(), 1);

  g_state = 2;  // a shutdown under way
  ::raise(SIGHUP);
  EXPECT_EQ(g_state.load(), 2);

  g_state = 0;
  ::raise(SIGTERM);
  EXPECT_EQ(g_state.load(), 2);
  EXPECT_TRUE(StopSignalReceived());

  g_state = 0;  // a start reset the state; the stop stays known
  EXPECT_TRUE(StopSignalReceived());
  ::raise(SIGINT);
  EXPECT_EQ(g_state.load(), 2);
}

}  // namespace
}  // namespace vellod
