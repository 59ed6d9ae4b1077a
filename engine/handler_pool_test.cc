#include "engine/handler_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/handler_slot.h"

namespace vellod {
namespace {

std::vector<int> Choose(HandlerLoad& load, int connections) {
  std::atomic<int> running{0};
  std::vector<int> chosen;
  for (int i = 0; i < connections; ++i) {
    chosen.push_back(load.ChooseHandler(running));
  }
  return chosen;
}

TEST(ChooseHandlerTest, ConnectionsThatStayRotateOverTheHandlers) {
  HandlerLoad load;
  load.Reset(3);
  EXPECT_EQ(Choose(load, 9), (std::vector<int>{0, 1, 2, 0, 1, 2, 0, 1, 2}));
  EXPECT_EQ(load.bytes[0], 3);
  EXPECT_EQ(load.bytes[1], 3);
  EXPECT_EQ(load.bytes[2], 3);
  EXPECT_EQ(load.bytes[3], 0);  // the end of the table stays zero
  EXPECT_EQ(load.load_minimum, 2);
}

TEST(ChooseHandlerTest, AHandlerThatReportsFewerGetsTheNextConnections) {
  HandlerLoad load;
  load.Reset(3);
  Choose(load, 6);  // 2, 2, 2

  // Handler 1 closed all its connections: it is idle, and idle handlers come first. It takes
  // connections until it is level with the others; then the search starts again at the first.
  load.Report(1, 0);
  EXPECT_EQ(load.load_minimum, 0);
  EXPECT_EQ(Choose(load, 3), (std::vector<int>{1, 1, 0}));

  // Handler 2 dropped to one connection: the lowest count is found wherever the search stands.
  load.Report(2, 1);
  EXPECT_EQ(load.load_minimum, 1);
  EXPECT_EQ(Choose(load, 1), (std::vector<int>{2}));

  // A report above the minimum leaves the minimum alone.
  load.Report(0, 5);
  EXPECT_EQ(load.bytes[0], 5);
  EXPECT_EQ(load.load_minimum, 1);
}

TEST(ChooseHandlerTest, TheSmallestCountWinsWithoutAnIdleHandler) {
  HandlerLoad load;
  load.Reset(4);
  const int kCounts[] = {5, 3, 3, 4};
  for (int i = 0; i < 4; ++i) {
    load.Report(i, kCounts[i]);
  }
  // The minimum 0 matches no handler: the first of the smallest is chosen and sets the minimum.
  EXPECT_EQ(Choose(load, 1), (std::vector<int>{1}));
  EXPECT_EQ(load.load_minimum, 3);
  // The search goes on behind the chosen one.
  EXPECT_EQ(Choose(load, 1), (std::vector<int>{2}));
  // Now 5, 4, 4, 4: a new smallest count.
  EXPECT_EQ(Choose(load, 3), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(load.load_minimum, 4);
}

TEST(ChooseHandlerTest, NoHandlersNoChoice) {
  HandlerLoad load;
  load.Reset(0);
  EXPECT_EQ(Choose(load, 1), (std::vector<int>{-1}));
  load.Reset(kMaxHandlers + 10);
  EXPECT_EQ(load.handler_count, kMaxHandlers);
  load.Report(kMaxHandlers, 3);  // out of range: ignored
  EXPECT_EQ(load.bytes[kMaxHandlers], 0);
}

// Two handlers with 63 connections each: the next connection is held until one of them reports
// fewer (or the service stops).
class HoldTest : public testing::Test {
 protected:
  void SetUp() override {
    load_.Reset(2);
    load_.Report(0, kHandlerHoldCount);
    load_.Report(1, kHandlerHoldCount);
    chooser_ = std::thread([this] {
      chosen_ = load_.ChooseHandler(run_state_);
      returned_ = true;
    });
    // The choice has set the minimum to the hold count and is holding.
    while (load_.load_minimum != kHandlerHoldCount) {
      std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(returned_);
  }

  void TearDown() override {
    if (chooser_.joinable()) {
      run_state_ = 2;
      chooser_.join();
    }
  }

  HandlerLoad load_;
  std::atomic<int> run_state_{0};
  std::atomic<int> chosen_{-1};
  std::atomic<bool> returned_{false};
  std::thread chooser_;
};

TEST_F(HoldTest, ReleasedWhenAHandlerReportsFewer) {
  load_.Report(1, kHandlerHoldCount - 1);
  chooser_.join();
  EXPECT_EQ(chosen_, 0);
  EXPECT_EQ(load_.bytes[0], kHandlerHoldCount + 1);
  EXPECT_EQ(load_.load_minimum, kHandlerHoldCount - 1);
}

TEST_F(HoldTest, ReleasedWhenTheServiceStops) {
  run_state_ = 1;
  chooser_.join();
  EXPECT_TRUE(returned_);
}

}  // namespace
}  // namespace vellod
