#include "response/clock_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

#include "base/http_date.h"
#include "http/bandwidth_budget.h"

namespace vellod {
namespace {

using Clock = std::chrono::steady_clock;

class ClockThreadTest : public ::testing::Test {
 protected:
  BandwidthBudget budget_;
};

TEST_F(ClockThreadTest, FirstPassPublishesTheClockAndFillsTheBudget) {
  TheClock().Publish(784111777);  // a stale reading: Sun, 06 Nov 1994
  budget_.budget = 0;
  std::jthread clock(ClockThread, std::ref(budget_), 4096, 0, std::function<void()>(),
                     std::function<void()>());
  for (int i = 0; i < 500 && budget_.budget.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(budget_.limit.load(), 4096);
  EXPECT_EQ(budget_.budget.load(), 4096 / kBudgetRefillsPerSecond);
  const ClockTexts& now = TheClock().Current();
  EXPECT_LE(std::abs(now.time - std::time(nullptr)), 2);
  char expected[kHttpDateSize];
  FormatHttpDate(expected, now.time);
  EXPECT_STREQ(now.date, expected);
  EXPECT_TRUE(TheClock().driven());  // the other threads leave the clock to it

  // Spending the budget lasts until the next tick's refill.
  budget_.budget = 0;
  for (int i = 0; i < 150 && budget_.budget.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(budget_.budget.load(), 4096 / kBudgetRefillsPerSecond);

  Clock::time_point asked = Clock::now();
  clock.request_stop();
  clock.join();
  EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(500));
  EXPECT_FALSE(TheClock().driven());
}

// The cached clock has one writer, so each case runs one clock thread in its own test.
std::atomic<int> g_sweeps{0};

TEST_F(ClockThreadTest, SweepsEveryIntervalPlusOneSeconds) {
  g_sweeps = 0;
  std::jthread clock(ClockThread, std::ref(budget_), 0, 1,
                     std::function<void()>([] { ++g_sweeps; }), std::function<void()>());
  // An interval of 1 sweeps after the second pause, then after every second pause again.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(g_sweeps.load(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(g_sweeps.load(), 1);
}

TEST_F(ClockThreadTest, IntervalZeroNeverSweeps) {
  g_sweeps = 0;
  std::jthread clock(ClockThread, std::ref(budget_), 0, 0,
                     std::function<void()>([] { ++g_sweeps; }), std::function<void()>());
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(g_sweeps.load(), 0);
}

}  // namespace
}  // namespace vellod
