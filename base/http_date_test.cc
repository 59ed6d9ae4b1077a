#include "base/http_date.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

namespace vellod {
namespace {

// Sets the process time zone for one test and restores it afterwards.
class ZoneScope {
 public:
  explicit ZoneScope(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) {
      old_ = old;
    }
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ZoneScope() {
    if (had_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// 2023-12-31 23:30:00 UTC.
constexpr time_t kNewYearsEve = 1704065400;

TEST(HttpDateTest, FormatsRfc1123InGmt) {
  char date[kHttpDateSize];
  EXPECT_EQ(FormatHttpDate(date, 784111777), 784111777);
  EXPECT_STREQ(date, "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST(HttpDateTest, LogStampUsesLocalTimeAndZone) {
  struct Case {
    const char* tz;
    time_t time;
    const char* stamp;
  };
  const Case kCases[] = {
      // The HTTP date still shows 2023 while the local stamp is in 2024.
      {"CET-1", kNewYearsEve, "[01/Jan/2024:00:30:00 +0100]"},
      {"<-0330>+3:30", kNewYearsEve, "[31/Dec/2023:20:00:00 -0330]"},
      // Local date ahead of the UTC date: the offset is +0200, not close to a day.
      {"<+02>-2", 1704063600, "[01/Jan/2024:01:00:00 +0200]"},
      {"UTC0", 784111777, "[06/Nov/1994:08:49:37 +0000]"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.tz);
    ZoneScope zone(c.tz);
    char zone_text[kZoneTextSize];
    ZoneTextAt(zone_text, c.time);
    char stamp[kLogStampSize];
    FormatLogStamp(stamp, c.time, zone_text);
    EXPECT_STREQ(stamp, c.stamp);
  }
  char date[kHttpDateSize];
  FormatHttpDate(date, kNewYearsEve);
  EXPECT_STREQ(date, "Sun, 31 Dec 2023 23:30:00 GMT");
}

TEST(HttpDateTest, FileTimeLeavesTheCachedClockAlone) {
  char date[kHttpDateSize];
  time_t now = FormatHttpDate(date, 0);
  EXPECT_NEAR(static_cast<double>(now), static_cast<double>(std::time(nullptr)), 2.0);
  const ClockTexts& before = TheClock().Current();
  std::string stamp = before.log_stamp;
  std::string current = before.date;
  EXPECT_EQ(current, date);
  FormatHttpDate(date, 784111777);
  EXPECT_EQ(std::string(TheClock().Current().log_stamp), stamp);
  EXPECT_EQ(std::string(TheClock().Current().date), current);
}

TEST(HttpDateTest, BannerDateShowsTheStandardZone) {
  struct Case {
    const char* tz;
    const char* zone;
  };
  const Case kCases[] = {
      {"UTC0", " -0:0"}, {"CET-1CEST,M3.5.0,M10.5.0/3", " +1:0"}, {"<-0330>+3:30", " -3:30"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.tz);
    ZoneScope zone(c.tz);
    char banner[kBannerDateSize];
    FormatBannerDate(banner);
    std::string text = banner;
    ASSERT_GE(text.size(), 26u);
    EXPECT_EQ(text.substr(3, 2), ", ");
    EXPECT_EQ(text.substr(text.size() - std::string(c.zone).size()), c.zone) << text;
  }
}

TEST(HttpDateTest, ClockPublishesWholeReadings) {
  CachedClock clock;
  clock.Publish(784111777);
  const ClockTexts& first = clock.Current();
  EXPECT_EQ(first.time, 784111777);
  EXPECT_STREQ(first.date, "Sun, 06 Nov 1994 08:49:37 GMT");
  clock.Publish(784111778);
  // The earlier reading stays intact for the readers that still hold it.
  EXPECT_STREQ(first.date, "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_STREQ(clock.Current().date, "Sun, 06 Nov 1994 08:49:38 GMT");
}

// A reader copies whole readings while the clock comes round its ring again and again. The writer
// publishes once for every reading taken, so no copy is ever overtaken by a whole turn of the ring.
TEST(HttpDateTest, ReadersCopyWholeReadingsWhileTheRingTurns) {
  CachedClock clock;
  constexpr time_t kFirst = 784111777;
  constexpr int kPublishes = 100;  // twelve turns of the ring
  std::atomic<int> reads{0};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < kPublishes; ++i) {
      int seen = reads.load(std::memory_order_relaxed);
      while (reads.load(std::memory_order_relaxed) == seen) {
        std::this_thread::yield();
      }
      clock.Publish(kFirst + i * 3671);
    }
    done.store(true, std::memory_order_relaxed);
  });
  int broken = 0;
  while (!done.load(std::memory_order_relaxed)) {
    ClockTexts now = clock.Current();
    if (now.time != 0) {
      char date[kHttpDateSize];
      FormatHttpDate(date, now.time);
      broken += std::string(now.date) == date ? 0 : 1;
    }
    reads.fetch_add(1, std::memory_order_relaxed);
  }
  writer.join();
  EXPECT_EQ(broken, 0);
  EXPECT_EQ(clock.Current().time, kFirst + (kPublishes - 1) * 3671);
}

// Readings as whole texts: the date and log stamp made from the reading's own time.
bool WholeReading(const ClockTexts& reading) {
  char date[kHttpDateSize];
  FormatHttpDate(date, reading.time);
  char stamp[kLogStampSize];
  FormatLogStamp(stamp, reading.time, ZoneText());
  return std::string(reading.date) == date && std::string(reading.log_stamp) == stamp;
}

// Writers that publish as fast as they can bring the ring round to a slot while a reader copies
// it; the reader notices and copies again, so it never returns a torn text.
TEST(HttpDateTest, ReadersNeverGetATornReadingWhileWritersRace) {
  ComputeZoneText();
  CachedClock clock;
  constexpr time_t kFirst = 784111777;
  constexpr int kPublishes = 20000;
  std::atomic<int> writing{2};
  auto write = [&](int offset) {
    for (int i = 0; i < kPublishes; ++i) {
      clock.Publish(kFirst + offset + i * 3671);
    }
    writing.fetch_sub(1);
  };
  std::thread first(write, 0);
  std::thread second(write, 86399);
  int broken = 0;
  int reads = 0;
  while (writing.load() > 0) {
    ClockTexts now = clock.Current();
    if (now.time != 0) {
      broken += WholeReading(now) ? 0 : 1;
      ++reads;
    }
  }
  first.join();
  second.join();
  EXPECT_EQ(broken, 0) << "of " << reads;
}

// While the clock thread drives the cached clock it is its only writer: a date formatted for now
// on any other thread reads the system time without publishing it.
TEST(HttpDateTest, OnlyTheDrivingThreadPublishesWhileItRuns) {
  CachedClock& clock = TheClock();
  clock.Publish(784111777);
  clock.SetDriven(true);
  char date[kHttpDateSize];
  std::thread other([&] { FormatHttpDate(date, 0); });
  other.join();
  EXPECT_NE(std::string(date), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(clock.Current().time, 784111777);
  EXPECT_STREQ(clock.Current().date, "Sun, 06 Nov 1994 08:49:37 GMT");
  clock.SetDriven(false);
  const time_t now = FormatHttpDate(date, 0);  // nobody drives it: "now" refreshes it again
  EXPECT_EQ(clock.Current().time, now);
}

}  // namespace
}  // namespace vellod
