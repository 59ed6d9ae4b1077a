/*
 * Drives SignInThrottle and JudgeSignIn with explicit times instead of the clock, so windows and
 * waits are traced second by second. A message capture counts the throttle messages to show that
 * each wait is announced once.
 */
#include "access/sign_in_throttle.h"

#include <gtest/gtest.h>

#include "tests/support/message_capture.h"

namespace vellod {
namespace {

constexpr uint32_t kGuesser = 0x0300007f;  // 127.0.0.3
constexpr uint32_t kOther = 0x0400007f;    // 127.0.0.4
constexpr time_t kStart = 1700000000;

TEST(SignInThrottleTest, TenFailuresWithinAMinuteMakeTheAddressWaitAMinute) {
  MessageCapture capture;
  SignInThrottle throttle;
  // Nine failures at one-second steps stay below the limit of ten.
  for (int i = 1; i < kMaxFailedSignIns; ++i) {
    EXPECT_FALSE(throttle.Failed(kGuesser, kStart + i));
  }
  EXPECT_FALSE(throttle.Blocked(kGuesser, kStart + 20));
  // The tenth failure, at 20 s, is still inside the window that began at 1 s, so it starts the
  // wait.
  EXPECT_TRUE(throttle.Failed(kGuesser, kStart + 20));
  EXPECT_EQ(capture.Count(kMsgSignInsThrottled), 1);
  EXPECT_TRUE(throttle.Blocked(kGuesser, kStart + 20));
  EXPECT_TRUE(throttle.Blocked(kGuesser, kStart + 20 + kSignInBlock - 1));
  EXPECT_FALSE(throttle.Blocked(kOther, kStart + 20));
  // Failures while it waits neither count nor make the wait longer.
  EXPECT_FALSE(throttle.Failed(kGuesser, kStart + 30));
  // The wait ends exactly at blocked_until, because Blocked needs blocked_until to be later than
  // now.
  EXPECT_FALSE(throttle.Blocked(kGuesser, kStart + 20 + kSignInBlock));
  EXPECT_EQ(capture.Count(kMsgSignInsThrottled), 1);
}

TEST(SignInThrottleTest, FailuresSpreadOverMoreThanTheWindowNeverBlock) {
  SignInThrottle throttle;
  for (int i = 0; i < 5 * kMaxFailedSignIns; ++i) {
    // Failures 13 seconds apart put at most five into each 60-second window, so the count never
    // gets near ten.
    EXPECT_FALSE(throttle.Failed(kGuesser, kStart + i * (kSignInWindow / 5 + 1)));
  }
}

// Many guessing addresses cannot push a waiting one out of the table.
TEST(SignInThrottleTest, AWaitingAddressKeepsItsPlaceWhenTheTableIsFull) {
  SignInThrottle throttle;
  for (int i = 0; i < kMaxFailedSignIns; ++i) {
    throttle.Failed(kGuesser, kStart);
  }
  ASSERT_TRUE(throttle.Blocked(kGuesser, kStart));
  // 2000 other addresses with one failure each fill all 256 places and then keep evicting the
  // oldest place that is not waiting, never the blocked one.
  for (uint32_t address = 1; address <= 2000; ++address) {
    throttle.Failed(address << 8 | 10, kStart + 1);
  }
  EXPECT_TRUE(throttle.Blocked(kGuesser, kStart + 2));
}

TEST(SignInThrottleTest, JudgeSignInAnswersByOutcomeAndWait) {
  struct Case {
    const char* name;
    bool had_credentials;
    bool signed_in;
    int before;  // the status before the address waits
    int after;   // and while it waits
  };
  const Case kCases[] = {
      {"right credentials", true, true, 0, kStatusTooManySignIns},
      {"wrong credentials", true, false, 401, kStatusTooManySignIns},
      {"no credentials", false, false, 401, kStatusTooManySignIns},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SignInThrottle throttle;
    EXPECT_EQ(JudgeSignIn(&throttle, c.had_credentials, c.signed_in, kGuesser, kStart), c.before);
    EXPECT_EQ(JudgeSignIn(nullptr, c.had_credentials, c.signed_in, kGuesser, kStart),
              c.signed_in ? 0 : 401);
    // Ten failures at the same instant make the address wait immediately.
    for (int i = 0; i < kMaxFailedSignIns; ++i) {
      throttle.Failed(kGuesser, kStart);
    }
    EXPECT_EQ(JudgeSignIn(&throttle, c.had_credentials, c.signed_in, kGuesser, kStart), c.after);
    // Another address is judged as if no throttle state existed.
    EXPECT_EQ(JudgeSignIn(&throttle, c.had_credentials, c.signed_in, kOther, kStart), c.before);
  }
  // Requests without credentials never count as failures.
  SignInThrottle throttle;
  // Because had_credentials is false, Failed is never called, so thirty refusals never start a
  // wait.
  for (int i = 0; i < 3 * kMaxFailedSignIns; ++i) {
    EXPECT_EQ(JudgeSignIn(&throttle, false, false, kGuesser, kStart), 401);
  }
}

}  // namespace
}  // namespace vellod
