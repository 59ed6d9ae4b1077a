#pragma once

#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace vellod {

// Sizes of the time texts, terminator included.
inline constexpr size_t kHttpDateSize = 30;  // "Sun, 06 Nov 1994 08:49:37 GMT"
inline constexpr size_t kLogStampSize = 29;  // "[06/Nov/1994:08:49:37 +0100]"
inline constexpr size_t kZoneTextSize = 8;   // " +0100]"
inline constexpr size_t kBannerDateSize = 100;

// ClockTexts
//
// One published reading of the cached clock: the time and its two texts, made together.
struct ClockTexts {
  time_t time = 0;
  char date[kHttpDateSize] = {};
  char log_stamp[kLogStampSize] = {};
};

// CachedClock
//
// The clock that request handling reads instead of asking the system. While the clock thread
// drives it (SetDriven), that thread alone publishes; before and between its runs, whoever formats
// the time now publishes, in turn through a lock. Any thread reads without a lock. A new reading
// is written into a spare slot of a small ring and then published as a whole; each slot carries a
// sequence number that is odd while the slot is written, and a reader whose copy overlapped a
// write (the ring came round to its slot while it copied) copies again, so no reader ever gets a
// torn text, however long it was held up.
class CachedClock {
 public:
  // Current() is a copy of the latest reading; Time() its time alone, for readers that need no
  // text (a copy of the whole reading costs a request more than the rest of its clock work).
  ClockTexts Current() const;
  time_t Time() const { return time_.load(std::memory_order_acquire); }

  // Publish()
  //
  // Makes `time`'s texts (with the process zone text) the current reading.
  void Publish(time_t time);

  // SetDriven() / driven()
  //
  // The clock thread says that it publishes every second from now on (true), or no longer.
  void SetDriven(bool driven) { drivers_.fetch_add(driven ? 1 : -1, std::memory_order_acq_rel); }
  bool driven() const { return drivers_.load(std::memory_order_acquire) > 0; }

 private:
  static constexpr unsigned kRing = 8;
  static constexpr size_t kWords = (sizeof(ClockTexts) + 7) / 8;
  // A reading's bytes as atomic words, so that a copy that overlaps a write is no data race; the
  // sequence number tells the reader to copy again.
  struct Slot {
    std::atomic<uint32_t> sequence{0};  // odd while the slot is written
    std::atomic<uint64_t> words[kWords];
  };

  std::mutex publish_lock_;  // two writers would fill the same spare slot
  Slot ring_[kRing];
  std::atomic<unsigned> index_{0};
  std::atomic<time_t> time_{0};
  std::atomic<int> drivers_{0};
};

// FormatHttpDate()
//
// Writes the RFC 1123 date of `time` (always GMT) into `destination` and returns the time used.
// A time of 0 means now: the system time is taken, and while no clock thread drives the cached
// clock, the clock (its date and log stamp) is refreshed with it as well. A file time leaves the
// cached clock alone.
time_t FormatHttpDate(char (&destination)[kHttpDateSize], time_t time);

// ParseHttpDate()
//
// Reads an HTTP date in any of its three forms: "Sun, 06 Nov 1994 08:49:37 GMT", the obsolete
// "Sunday, 06-Nov-94 08:49:37 GMT" (a two-digit year more than 50 years ahead is taken as the
// century before) and asctime's "Sun Nov  6 08:49:37 1994". The weekday is not checked. False
// for anything else.
bool ParseHttpDate(std::string_view text, time_t& time);

// FormatLogStamp()
//
// Writes "[dd/Mon/yyyy:hh:mm:ss" of `time` in local time followed by `zone_text` (" +0100]").
void FormatLogStamp(char (&destination)[kLogStampSize], time_t time, const char* zone_text);

// ZoneTextAt()
//
// The zone text " +hhmm]" of local time against UTC at `time` (sign "+" for UTC itself).
void ZoneTextAt(char (&destination)[kZoneTextSize], time_t time);

// ComputeZoneText()
//
// Fills the process zone text once, from the current moment; a daylight-saving change during the
// run does not alter it.
void ComputeZoneText();

// ZoneText()
//
// The process zone text (empty before ComputeZoneText()).
const char* ZoneText();

// WriteListingTime()
//
// Writes the classic 24-character local time of `time` ("Wed Jan 02 02:03:04 1980", English
// names) into `destination` and returns its length; a time localtime cannot place is the epoch.
inline constexpr size_t kListingTimeSize = 25;
size_t WriteListingTime(char (&destination)[kListingTimeSize], time_t time);

// FormatBannerDate()
//
// Writes "%a, %d %b %Y %H:%M:%S " of the current local time and the standard zone
// ("+1:0", "-0:0": "+" only east of UTC, hours and minutes unpadded) into `destination`.
void FormatBannerDate(char (&destination)[kBannerDateSize]);

// TheClock()
//
// The process's cached clock.
CachedClock& TheClock();

}  // namespace vellod
