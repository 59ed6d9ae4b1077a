#include "base/http_date.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace vellod {
namespace {

constexpr const char* kDayNames[] = {"Sun, ", "Mon, ", "Tue, ", "Wed, ", "Thu, ", "Fri, ", "Sat, "};
constexpr const char* kMonthNames[] = {"Jan ", "Feb ", "Mar ", "Apr ", "May ", "Jun ",
                                       "Jul ", "Aug ", "Sep ", "Oct ", "Nov ", "Dec "};

char g_zone_text[kZoneTextSize] = {};

// Writes two digits; a leap second (60) is shown as 59.
char* PutTwo(char* out, int value) {
  if (value > 59) {
    value = 59;
  }
  if (value < 0) {
    value = 0;
  }
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
  return out + 2;
}

char* PutText(char* out, const char* text, size_t n) {
  std::memcpy(out, text, n);
  return out + n;
}

// Years are written in at most four digits; a calendar outside 0..9999 is clamped rather than
// overrunning the fixed text.
char* PutYear(char* out, int year) {
  if (year < 0) {
    year = 0;
  }
  if (year > 9999) {
    year = 9999;
  }
  out[0] = static_cast<char>('0' + year / 1000);
  out[1] = static_cast<char>('0' + year / 100 % 10);
  out[2] = static_cast<char>('0' + year / 10 % 10);
  out[3] = static_cast<char>('0' + year % 10);
  return out + 4;
}

void WriteHttpDate(char (&destination)[kHttpDateSize], time_t time) {
  struct tm tm {};
  gmtime_r(&time, &tm);
  char* out = destination;
  out = PutText(out, kDayNames[tm.tm_wday % 7], 5);
  out = PutTwo(out, tm.tm_mday);
  *out++ = ' ';
  out = PutText(out, kMonthNames[tm.tm_mon % 12], 4);
  out = PutYear(out, tm.tm_year + 1900);
  *out++ = ' ';
  out = PutTwo(out, tm.tm_hour);
  *out++ = ':';
  out = PutTwo(out, tm.tm_min);
  *out++ = ':';
  out = PutTwo(out, tm.tm_sec);
  out = PutText(out, " GMT", 4);
  *out = '\0';
}

}  // namespace

static_assert(std::is_trivially_copyable_v<ClockTexts>);

ClockTexts CachedClock::Current() const {
  const Slot& slot = ring_[index_.load(std::memory_order_acquire)];
  uint64_t words[kWords];
  for (size_t i = 0; i < kWords; ++i) {
    words[i] = slot.words[i].load(std::memory_order_relaxed);
  }
  ClockTexts texts;
  std::memcpy(&texts, words, sizeof texts);
  return texts;
}

void CachedClock::Publish(time_t time) {
  ClockTexts texts;
  texts.time = time;
  WriteHttpDate(texts.date, time);
  FormatLogStamp(texts.log_stamp, time, g_zone_text);
  uint64_t words[kWords] = {};
  std::memcpy(words, &texts, sizeof texts);

  std::lock_guard<std::mutex> lock(publish_lock_);
  unsigned next = (index_.load(std::memory_order_relaxed) + 1) % kRing;
  for (size_t i = 0; i < kWords; ++i) {
    ring_[next].words[i].store(words[i], std::memory_order_relaxed);
  }
  index_.store(next, std::memory_order_release);
}

CachedClock& TheClock() {
  static CachedClock clock;
  return clock;
}

time_t FormatHttpDate(char (&destination)[kHttpDateSize], time_t time) {
  if (time == 0) {
    time = ::time(nullptr);
    TheClock().Publish(time);
  }
  WriteHttpDate(destination, time);
  return time;
}

void FormatLogStamp(char (&destination)[kLogStampSize], time_t time, const char* zone_text) {
  struct tm tm {};
  localtime_r(&time, &tm);
  char* out = destination;
  *out++ = '[';
  out = PutTwo(out, tm.tm_mday);
  *out++ = '/';
  out = PutText(out, kMonthNames[tm.tm_mon % 12], 3);
  *out++ = '/';
  out = PutYear(out, tm.tm_year + 1900);
  *out++ = ':';
  out = PutTwo(out, tm.tm_hour);
  *out++ = ':';
  out = PutTwo(out, tm.tm_min);
  *out++ = ':';
  out = PutTwo(out, tm.tm_sec);
  size_t zone = zone_text != nullptr ? std::strlen(zone_text) : 0;
  if (zone > kZoneTextSize - 1) {
    zone = kZoneTextSize - 1;
  }
  out = PutText(out, zone_text != nullptr ? zone_text : "", zone);
  *out = '\0';
}

void ZoneTextAt(char (&destination)[kZoneTextSize], time_t time) {
  struct tm tm {};
  localtime_r(&time, &tm);
  long offset = tm.tm_gmtoff;  // seconds east of UTC, never near a whole day
  char sign = offset < 0 ? '-' : '+';
  long magnitude = offset < 0 ? -offset : offset;
  int hours = static_cast<int>(magnitude / 3600 % 100);
  int minutes = static_cast<int>(magnitude / 60 % 60);
  destination[0] = ' ';
  destination[1] = sign;
  destination[2] = static_cast<char>('0' + hours / 10);
  destination[3] = static_cast<char>('0' + hours % 10);
  destination[4] = static_cast<char>('0' + minutes / 10);
  destination[5] = static_cast<char>('0' + minutes % 10);
  destination[6] = ']';
  destination[7] = '\0';
}

void ComputeZoneText() { ZoneTextAt(g_zone_text, ::time(nullptr)); }

const char* ZoneText() { return g_zone_text; }

void FormatBannerDate(char (&destination)[kBannerDateSize]) {
  tzset();
  time_t now = ::time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  // strftime's %a and %b follow the locale; the banner always speaks English.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  long west = ::timezone;  // seconds west of UTC, daylight saving excluded
  char sign = west < 0 ? '+' : '-';
  long magnitude = west < 0 ? -west : west;
  std::snprintf(destination, kBannerDateSize, "%s, %02d %s %04d %02d:%02d:%02d %c%ld:%ld",
                kDays[tm.tm_wday % 7], tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900,
                tm.tm_hour, tm.tm_min, tm.tm_sec, sign, magnitude / 3600, magnitude / 60 % 60);
}

}  // namespace vellod
