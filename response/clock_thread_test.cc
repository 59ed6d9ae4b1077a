#include "response/clock_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "base/http_date.h"
#include "server/server_state.h"

namespace vellod {
namespace {

using Clock = std::chrono::steady_clock;

class ClockThreadTest : public ::testing::Test {
 protected:
  ~ClockThreadTest() override {
    g_server.bandwidth_limit = 0;
    g_server.bandwidth_budget = 0;
  }
};

TEST_F(ClockThreadTest, FirstPassPublishesTheClockAndFillsTheBudget) {
  TheClock().Publish(784111777);  // a stale reading: Sun, 06 Nov 1994
  g_server.bandwidth_budget = 0;
  std::jthread clock(ClockThread, 4096, 0, nullptr);
  for (int i = 0; i < 500 && g_server.bandwidth_budget.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(g_server.bandwidth_limit.load(), 4096);
  EXPECT_EQ(g_server.bandwidth_budget.load(), 4096);
  const ClockTexts& now = TheClock().Current();
  EXPECT_LE(std::abs(now.time - std::time(nullptr)), 2);
  char expected[kHttpDateSize];
  FormatHttpDate(expected, now.time);
  EXPECT_STREQ(now.date, expected);

  // Spending the budget lasts until the next second's refill.
  g_server.bandwidth_budget = 0;
  for (int i = 0; i < 150 && g_server.bandwidth_budget.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(g_server.bandwidth_budget.load(), 4096);

  Clock::time_point asked = Clock::now();
  clock.request_stop();
  clock.join();
  EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(500));
}

// The cached clock has one writer, so each case runs one clock thread in its own test.
std::atomic<int> g_sweeps{0};

TEST_F(ClockThreadTest, SweepsEveryIntervalPlusOneSeconds) {
  g_sweeps = 0;
  std::jthread clock(ClockThread, 0, 1, [] { ++g_sweeps; });
  // An interval of 1 sweeps after the second pause, then after every second pause again.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(g_sweeps.load(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(g_sweeps.load(), 1);
}

TEST_F(ClockThreadTest, IntervalZeroNeverSweeps) {
  g_sweeps = 0;
  std::jthread clock(ClockThread, 0, 0, [] { ++g_sweeps; });
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(g_sweeps.load(), 0);
}

}  // namespace
}  // namespace vellod
