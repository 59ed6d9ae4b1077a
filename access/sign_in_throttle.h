#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace vellod {

// Failed sign-ins from one client address within kSignInWindow seconds that make it wait; it then
// waits kSignInBlock seconds (the Retry-After of the 429 reply in "/config/httperr.txt").
inline constexpr int kMaxFailedSignIns = 10;
inline constexpr int kSignInWindow = 60;
inline constexpr int kSignInBlock = 60;
// The status that answers a client address that has to wait.
inline constexpr int kStatusTooManySignIns = 429;

// SignInThrottle
//
// Failed sign-ins per client address, for the whole process (every port, across restarts): after
// kMaxFailedSignIns failures within kSignInWindow seconds the address is refused every sign-in,
// the right one as well, for kSignInBlock seconds, so that passwords cannot be guessed at speed.
// Other addresses are not affected. The table has a fixed number of places; when they are all
// taken, the address whose last failure is oldest (and that does not wait) gives its place up.
// Safe for concurrent use.
class SignInThrottle {
 public:
  // Blocked() is whether `address` must wait at `now`.
  bool Blocked(uint32_t address, time_t now);

  // Failed()
  //
  // Counts a failed sign-in of `address` at `now`. Returns true when it makes the address wait
  // (the failure that starts the wait; message 1122 with the address and the count is written).
  bool Failed(uint32_t address, time_t now);

 private:
  static constexpr int kPlaces = 256;
  struct Place {
    uint32_t address = 0;
    int failures = 0;
    time_t window_start = 0;
    time_t last_failure = 0;
    time_t blocked_until = 0;
  };

  Place* Find(uint32_t address);  // under lock_
  Place& Take(uint32_t address, time_t now);  // under lock_

  std::mutex lock_;
  Place places_[kPlaces];  // guarded by lock_
  // The latest blocked_until of any place (written under lock_): while it has passed, no address
  // waits, and a sign-in is judged without taking the lock or looking at the places.
  std::atomic<time_t> last_block_end_{0};
};

// JudgeSignIn()
//
// The status for a request whose credentials were just checked (`signed_in` is the outcome) from
// `address`: kStatusTooManySignIns while the address waits, whatever the outcome; otherwise 0 when
// it signed in and 401 when not. A failure counts only when the request carried credentials (a
// browser's first request for a protected page carries none). No throttle: 0 or 401.
int JudgeSignIn(SignInThrottle* throttle, bool had_credentials, bool signed_in, uint32_t address,
                time_t now);

}  // namespace vellod
