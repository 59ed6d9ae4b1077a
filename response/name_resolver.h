#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace vellod {

struct ServerConfig;

// NameLookUp
//
// The look-up a NameResolver makes on its thread: the host name of the IPv4 `address` (network
// order) into `name`; false when the address has none or the look-up failed. It may block.
using NameLookUp = std::function<bool(uint32_t address, std::string& name)>;

// LookUpSystemName()
//
// The look-up of the running server: the system's resolver (getnameinfo), so that /etc/hosts and
// nsswitch.conf decide as they do for every other program of the machine. Blocks for as long as
// the resolver takes (its own time-outs bound that).
bool LookUpSystemName(uint32_t address, std::string& name);

// NameAnswer
enum class NameAnswer : uint8_t {
  kName,     // the name is known
  kNoName,   // the address has no name, or it cannot be looked up now: go on without one
  kPending,  // a look-up is under way: ask again later
};

// NameResolverLimits
struct NameResolverLimits {
  // Addresses the cache holds, settled or under way. A full cache forgets its oldest settled
  // entry; a cache full of look-ups under way answers kNoName for a new address.
  size_t capacity = 4096;
  std::chrono::seconds name_life{600};    // how long a found name is trusted
  std::chrono::seconds no_name_life{60};  // how long "no name" is trusted
  // How long a stop waits for a look-up under way before it leaves the thread to end alone.
  std::chrono::milliseconds stop_wait{100};
};

// NameResolver
//
// Looks the host names of client addresses up on a thread of its own, one address after the
// other, so that no handler waits for DNS: Find() answers at once from a small cache keyed by
// address and queues a look-up for an address it does not know. Found names and failed look-ups
// are kept for their lives (NameResolverLimits). Thread-safe.
//
// The destructor stops the thread. A look-up that hangs is not waited for longer than `stop_wait`:
// the thread is then detached and ends by itself once the look-up returns; it owns what it still
// uses (the cache, the queue, the look-up function), so nothing it touches is freed under it.
class NameResolver {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  // Starts the thread. Throws std::system_error when it cannot be created.
  explicit NameResolver(NameResolverLimits limits = {}, NameLookUp look_up = LookUpSystemName,
                        Now now = Clock::now);
  ~NameResolver();
  NameResolver(const NameResolver&) = delete;
  NameResolver& operator=(const NameResolver&) = delete;

  // Find()
  //
  // What the cache knows of `address` (IPv4, network order): kName with the name copied into
  // `name` (emptied otherwise), kNoName, or kPending when a look-up is under way; an address it
  // does not know (or whose entry has expired) starts one look-up, which later calls for the
  // same address share. Never blocks for longer than a lock held for a cache step.
  NameAnswer Find(uint32_t address, std::string& name);

 private:
  struct Shared;
  // The thread: one look-up after the other, without the lock, until the stop.
  static void LookUpNames(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// NameResolverFor()
//
// The resolver thread for the handlers of `config`: made only when one of its hosts looks client
// names up; none otherwise, or when the thread cannot be created (message 1116). Without it the
// clients go without names.
std::unique_ptr<NameResolver> NameResolverFor(const ServerConfig& config);

}  // namespace vellod
