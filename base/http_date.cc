/*
 * Writes fixed-width time texts: the GMT HTTP date, the local log stamp with its zone, the listing
 * time and the banner date. It also parses the three HTTP date forms. It implements CachedClock as
 * well: Publish formats a reading and copies it into a spare ring slot under a lock, bracketing
 * the copy with an odd and then an even sequence number. Then it moves the index. Current copies
 * the indexed slot and retries until the sequence shows no write overlapped the copy.
 * FormatHttpDate with a time of 0 publishes the current time when no clock thread drives the
 * clock.
 */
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

// The process zone text, empty until ComputeZoneText fills it; Publish appends it to each log
// stamp, so readings published earlier carry no zone.
char g_zone_text[kZoneTextSize] = {};

// Writes two digits; a leap second (60) is shown as 59.
char* PutTwo(char* out, int value) {
  // Clamping keeps the field at exactly two digits, so every text keeps its fixed width.
  if (value > 59) {
    value = 59;
  }
  if (value < 0) {
    value = 0;
  }
  // For example, 7 gives "07".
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
  // For example, 1994 gives '1', '9', '9', '4'.
  out[0] = static_cast<char>('0' + year / 1000);
  out[1] = static_cast<char>('0' + year / 100 % 10);
  out[2] = static_cast<char>('0' + year / 10 % 10);
  out[3] = static_cast<char>('0' + year % 10);
  return out + 4;
}

// Writes exactly 29 characters and a NUL, filling kHttpDateSize: 5 for the day, 2 + 1 for the
// date, 4 for the month, 4 + 1 for the year, 8 for the clock and 4 for " GMT".
void WriteHttpDate(char (&destination)[kHttpDateSize], time_t time) {
  struct tm tm {};
  gmtime_r(&time, &tm);
  char* out = destination;
  // The remainders keep the table indexes in range whatever gmtime left in `tm`.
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

// Current and Publish move readings through memcpy into atomic words, which needs a trivially
// copyable ClockTexts.
static_assert(std::is_trivially_copyable_v<ClockTexts>);

ClockTexts CachedClock::Current() const {
  uint64_t words[kWords];
  for (;;) {
    // Acquire pairs with Publish's release store of the index, so the slot's finished words are
    // visible here.
    const Slot& slot = ring_[index_.load(std::memory_order_acquire)];
    const uint32_t before = slot.sequence.load(std::memory_order_acquire);
    // An odd sequence means a writer is filling this slot right now; the loop starts over from the
    // index.
    if ((before & 1) != 0) {
      continue;  // the ring came round to this slot: the index has moved on
    }
    for (size_t i = 0; i < kWords; ++i) {
      words[i] = slot.words[i].load(std::memory_order_relaxed);
    }
    // The fence keeps the word loads before the re-check. An unchanged sequence means no write
    // touched the slot during the copy.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.sequence.load(std::memory_order_relaxed) == before) {
      break;
    }
  }
  ClockTexts texts;
  // `words` may be longer than ClockTexts, so only sizeof texts bytes are copied back.
  std::memcpy(&texts, words, sizeof texts);
  return texts;
}

// The texts are formatted before the lock is taken, so writers hold it only while they fill the
// slot.
void CachedClock::Publish(time_t time) {
  ClockTexts texts;
  texts.time = time;
  WriteHttpDate(texts.date, time);
  FormatLogStamp(texts.log_stamp, time, g_zone_text);
  // Zeroing gives defined contents to the bytes of the last word that lie past ClockTexts.
  uint64_t words[kWords] = {};
  std::memcpy(words, &texts, sizeof texts);

  std::lock_guard<std::mutex> lock(publish_lock_);
  // The slot after the current one, wrapping at kRing: after slot 7 comes slot 0. Readers of the
  // current slot are disturbed only when the ring has come all the way round.
  const unsigned next = (index_.load(std::memory_order_relaxed) + 1) % kRing;
  Slot& slot = ring_[next];
  const uint32_t sequence = slot.sequence.load(std::memory_order_relaxed);
  // The odd sequence goes first. The release fence keeps it ahead of the word stores, so a reader
  // that sees any new word also sees the sequence change at its re-check.
  slot.sequence.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  for (size_t i = 0; i < kWords; ++i) {
    slot.words[i].store(words[i], std::memory_order_relaxed);
  }
  // Back to even, for example 4 to 5 to 6; the release store makes the words visible together with
  // it.
  slot.sequence.store(sequence + 2, std::memory_order_release);
  // The index moves only after the slot is complete, so readers that arrive later never find a
  // half-written slot; time_ follows for Time().
  index_.store(next, std::memory_order_release);
  time_.store(time, std::memory_order_release);
}

CachedClock& TheClock() {
  // A function-local static, built on first use with thread-safe initialisation.
  static CachedClock clock;
  return clock;
}

time_t FormatHttpDate(char (&destination)[kHttpDateSize], time_t time) {
  // A time of 0 asks for the current time.
  if (time == 0) {
    time = ::time(nullptr);
    // While the clock thread runs it is the clock's only writer.
    if (!TheClock().driven()) {
      TheClock().Publish(time);
    }
  }
  WriteHttpDate(destination, time);
  return time;
}

// Writes 21 characters for "[dd/Mon/yyyy:hh:mm:ss" and up to 7 for the zone, which fits
// kLogStampSize with the NUL.
void FormatLogStamp(char (&destination)[kLogStampSize], time_t time, const char* zone_text) {
  struct tm tm {};
  localtime_r(&time, &tm);
  char* out = destination;
  *out++ = '[';
  out = PutTwo(out, tm.tm_mday);
  *out++ = '/';
  // Takes only 3 characters, leaving out the table's trailing space.
  out = PutText(out, kMonthNames[tm.tm_mon % 12], 3);
  *out++ = '/';
  out = PutYear(out, tm.tm_year + 1900);
  *out++ = ':';
  out = PutTwo(out, tm.tm_hour);
  *out++ = ':';
  out = PutTwo(out, tm.tm_min);
  *out++ = ':';
  out = PutTwo(out, tm.tm_sec);
  // A missing zone text gives a stamp without zone, and a longer one is cut to 7 characters.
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
  // A zero offset gets '+', so UTC shows " +0000]".
  char sign = offset < 0 ? '-' : '+';
  long magnitude = offset < 0 ? -offset : offset;
  // For example, an offset of -12600 has a magnitude of 12600 and gives hours 3 and minutes 210 %
  // 60 = 30, so " -0330]".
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

// Reads the offset once, at this moment.
void ComputeZoneText() { ZoneTextAt(g_zone_text, ::time(nullptr)); }

const char* ZoneText() { return g_zone_text; }

// Returns 24 for "Wed Jan 02 02:03:04 1980": 3 + 1 + 4 + 2 + 1 + 8 + 1 + 4.
size_t WriteListingTime(char (&destination)[kListingTimeSize], time_t time) {
  struct tm tm {};
  // If localtime cannot place the time, the epoch is formatted instead, so the text always has its
  // fixed form.
  if (localtime_r(&time, &tm) == nullptr) {
    time = 0;
    localtime_r(&time, &tm);
  }
  char* out = destination;
  out = PutText(out, kDayNames[tm.tm_wday % 7], 3);
  *out++ = ' ';
  out = PutText(out, kMonthNames[tm.tm_mon % 12], 4);
  // The day is zero-padded ("02"), not padded with a space.
  out = PutTwo(out, tm.tm_mday);
  *out++ = ' ';
  out = PutTwo(out, tm.tm_hour);
  *out++ = ':';
  out = PutTwo(out, tm.tm_min);
  *out++ = ':';
  out = PutTwo(out, tm.tm_sec);
  *out++ = ' ';
  out = PutYear(out, tm.tm_year + 1900);
  *out = '\0';
  return static_cast<size_t>(out - destination);
}

void FormatBannerDate(char (&destination)[kBannerDateSize]) {
  tzset();
  time_t now = ::time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  // strftime's %a and %b follow the locale; the banner always speaks English.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // tzset has just set ::timezone in seconds west, so the sign is inverted. CET's -3600 gives
  // "+1:0", and a zone 3:30 west gives "-3:30".
  long west = ::timezone;  // seconds west of UTC, daylight saving excluded
  char sign = west < 0 ? '+' : '-';
  long magnitude = west < 0 ? -west : west;
  // snprintf is bounded by kBannerDateSize, so the text always ends in a NUL inside the buffer.
  std::snprintf(destination, kBannerDateSize, "%s, %02d %s %04d %02d:%02d:%02d %c%ld:%ld",
                kDays[tm.tm_wday % 7], tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900,
                tm.tm_hour, tm.tm_min, tm.tm_sec, sign, magnitude / 3600, magnitude / 60 % 60);
}

}  // namespace vellod

namespace vellod {
namespace {

// Reads `count` digits at `at` of `text`; false when they are not all there.
bool ReadDigits(std::string_view text, size_t& at, size_t count, int& value) {
  // A field running past the end fails before any byte is read; `at` moves only on success.
  if (at + count > text.size()) {
    return false;
  }
  value = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') {
      return false;
    }
    // For example, "94" gives 9 and then 94.
    value = value * 10 + (c - '0');
  }
  at += count;
  return true;
}

bool EqualsNoCaseAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    // OR-ing in 0x20 turns upper-case ASCII letters into lower case, so "gmt" and "GMT" compare
    // equal.
    if ((a[i] | 0x20) != (b[i] | 0x20)) {
      return false;
    }
  }
  return true;
}

// " GMT" at the end, in any case.
bool EndsInGmt(std::string_view rest) { return EqualsNoCaseAscii(rest, " GMT"); }

bool ReadChar(std::string_view text, size_t& at, char c) {
  if (at >= text.size() || text[at] != c) {
    return false;
  }
  ++at;
  return true;
}

bool ReadMonth(std::string_view text, size_t& at, int& month) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i) {
    // `month` receives 0 to 11, the range of tm_mon.
    if (EqualsNoCaseAscii(text.substr(at, 3), kMonths[i])) {
      month = i;
      at += 3;
      return true;
    }
  }
  return false;
}

// "hh:mm:ss"
bool ReadClock(std::string_view text, size_t& at, struct tm& tm) {
  // Seconds up to 60 let a leap second through.
  return ReadDigits(text, at, 2, tm.tm_hour) && ReadChar(text, at, ':') &&
         ReadDigits(text, at, 2, tm.tm_min) && ReadChar(text, at, ':') &&
         ReadDigits(text, at, 2, tm.tm_sec) && tm.tm_hour < 24 && tm.tm_min < 60 &&
         tm.tm_sec < 61;
}

}  // namespace

// The position of the first comma chooses the form: 3 for RFC 1123, more than 3 for the obsolete
// form, and none with a length of exactly 24 for asctime. Any other text leaves `read` false.
bool ParseHttpDate(std::string_view text, time_t& time) {
  struct tm tm {};
  const size_t comma = text.find(',');
  size_t at = 0;
  bool read = false;
  if (comma == 3) {
    // "Sun, 06 Nov 1994 08:49:37 GMT"
    at = 4;
    read = ReadChar(text, at, ' ') && ReadDigits(text, at, 2, tm.tm_mday) &&
           ReadChar(text, at, ' ') && ReadMonth(text, at, tm.tm_mon) && ReadChar(text, at, ' ') &&
           ReadDigits(text, at, 4, tm.tm_year) && ReadChar(text, at, ' ') &&
           ReadClock(text, at, tm) && EndsInGmt(text.substr(at));
    // tm counts years from 1900.
    tm.tm_year -= 1900;
  } else if (comma != std::string_view::npos && comma > 3) {
    // "Sunday, 06-Nov-94 08:49:37 GMT"
    at = comma + 1;
    read = ReadChar(text, at, ' ') && ReadDigits(text, at, 2, tm.tm_mday) &&
           ReadChar(text, at, '-') && ReadMonth(text, at, tm.tm_mon) && ReadChar(text, at, '-') &&
           ReadDigits(text, at, 2, tm.tm_year) && ReadChar(text, at, ' ') &&
           ReadClock(text, at, tm) && EndsInGmt(text.substr(at));
    if (read) {
      // A two-digit year more than 50 years in the future is in the past century.
      struct tm now {};
      const time_t current = ::time(nullptr);
      gmtime_r(&current, &now);
      // For example, in 2024 the century is 2000. "94" gives 2094, which is past 2074, so it
      // becomes 1994, while "30" stays 2030.
      const int century = (now.tm_year + 1900) / 100 * 100;
      int year = century + tm.tm_year;
      if (year > now.tm_year + 1900 + 50) {
        year -= 100;
      }
      tm.tm_year = year - 1900;
    }
  } else if (comma == std::string_view::npos && text.size() == 24) {
    // "Sun Nov  6 08:49:37 1994"
    at = 3;
    int day = 0;
    // In the 24-character form the day sits at 8 and 9: " 6" is a space and one digit, "16" is two
    // digits.
    size_t day_at = 8;
    read = ReadChar(text, at, ' ') && ReadMonth(text, at, tm.tm_mon) && ReadChar(text, at, ' ');
    if (read && text[day_at] == ' ') {
      ++day_at;
      read = ReadDigits(text, day_at, 1, day);
    } else {
      read = read && ReadDigits(text, day_at, 2, day);
    }
    at = day_at;
    tm.tm_mday = day;
    read = read && ReadChar(text, at, ' ') && ReadClock(text, at, tm) &&
           ReadChar(text, at, ' ') && ReadDigits(text, at, 4, tm.tm_year) && at == text.size();
    tm.tm_year -= 1900;
  }
  // The day must lie in 1..31.
  if (!read || tm.tm_mday < 1 || tm.tm_mday > 31) {
    return false;
  }
  // timegm reads `tm` as UTC; the -1 it returns on failure becomes false.
  time = timegm(&tm);
  return time != static_cast<time_t>(-1);
}

}  // namespace vellod
