/*
 * Counts failed sign-ins per client address in a fixed array of places under one mutex, with an
 * atomic high-water mark of block ends that lets Blocked skip the lock. Find locates an address's
 * taken place; Take claims a free one or evicts the stalest non-waiting one. Failed runs the
 * window and block bookkeeping, and JudgeSignIn combines Blocked and Failed into a status.
 */
#include "access/sign_in_throttle.h"

#include "base/message_log.h"
#include "platform/socket.h"

namespace vellod {

SignInThrottle::Place* SignInThrottle::Find(uint32_t address) {
  for (Place& place : places_) {
    // A place with failures 0 counts as free, even if it still holds an old address.
    if (place.address == address && place.failures > 0) {
      return &place;
    }
  }
  return nullptr;
}

SignInThrottle::Place& SignInThrottle::Take(uint32_t address, time_t now) {
  Place* chosen = nullptr;
  for (Place& place : places_) {
    if (place.failures == 0) {
      chosen = &place;
      break;
    }
    const bool waits = place.blocked_until > now;
    // Waiting places are never chosen here; among the rest the one with the oldest last failure
    // wins, unless a free place ended the loop first.
    if (!waits && (chosen == nullptr || place.last_failure < chosen->last_failure)) {
      chosen = &place;
    }
  }
  if (chosen == nullptr) {
    chosen = &places_[address % kPlaces];  // every place waits: one of them is let go
  }
  *chosen = Place{address, 0, now, now, 0};
  return *chosen;
}

bool SignInThrottle::Blocked(uint32_t address, time_t now) {
  // last_block_end_ only ever grows, so once it is at or before now no place can still be blocked
  // and the array need not be read.
  if (last_block_end_.load(std::memory_order_acquire) <= now) {
    return false;  // the common case: nobody waits
  }
  std::lock_guard<std::mutex> hold(lock_);
  const Place* place = Find(address);
  return place != nullptr && place->blocked_until > now;
}

bool SignInThrottle::Failed(uint32_t address, time_t now) {
  int failures = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    Place* place = Find(address);
    if (place == nullptr) {
      place = &Take(address, now);
    }
    if (place->blocked_until > now) {
      return false;  // already waiting; its wait is not extended
    }
    // A failure 60 or more seconds after the window began starts a new window counting from this
    // failure.
    if (now - place->window_start >= kSignInWindow) {
      place->window_start = now;
      place->failures = 0;
    }
    place->last_failure = now;
    if (++place->failures < kMaxFailedSignIns) {
      return false;
    }
    failures = place->failures;
    // Leaving failures at 1 keeps Find seeing the place, and starting the window at the block end
    // makes counting resume from 1 in a fresh window once the wait is over.
    place->failures = 1;  // the place stays taken while the address waits
    place->window_start = now + kSignInBlock;
    place->blocked_until = now + kSignInBlock;
    if (last_block_end_.load(std::memory_order_relaxed) < place->blocked_until) {
      last_block_end_.store(place->blocked_until, std::memory_order_release);
    }
  }
  // The message is written after the lock is released, so logging never delays other sign-ins.
  LogMessage(kMsgSignInsThrottled, DottedAddress(address), failures);
  return true;
}

int JudgeSignIn(SignInThrottle* throttle, bool had_credentials, bool signed_in, uint32_t address,
                time_t now) {
  if (throttle == nullptr) {
    return signed_in ? 0 : 401;
  }
  // The wait is checked before the outcome, so even correct credentials get 429 while the address
  // waits.
  if (throttle->Blocked(address, now)) {
    return kStatusTooManySignIns;
  }
  if (signed_in) {
    return 0;
  }
  if (had_credentials && throttle->Failed(address, now)) {
    return kStatusTooManySignIns;
  }
  return 401;
}

}  // namespace vellod
