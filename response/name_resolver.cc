#include "response/name_resolver.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <iterator>
#include <list>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "base/message_log.h"
#include "config/server_config.h"
#include "platform/resolve.h"

namespace vellod {
namespace {

// One address of the cache: under way (kPending) or settled until `expires`.
struct NameEntry {
  NameAnswer answer = NameAnswer::kPending;
  std::string name;
  NameResolver::Clock::time_point expires{};
  std::list<uint32_t>::iterator settled_at{};  // its place in Shared::settled once settled
};

}  // namespace

// What the resolver and its thread share; the thread holds it as long as it runs, so a thread
// left to end alone after a stop never touches freed memory.
struct NameResolver::Shared {
  Shared(NameResolverLimits limits, NameLookUp look_up, Now now)
      : limits(limits), look_up(std::move(look_up)), now(std::move(now)) {}

  const NameResolverLimits limits;
  const NameLookUp look_up;
  const Now now;

  std::mutex lock;
  std::condition_variable wake;                     // an address queued, or the stop
  std::condition_variable ended_signal;             // the thread has ended
  std::unordered_map<uint32_t, NameEntry> entries;  // guarded by lock
  std::list<uint32_t> settled;  // the settled addresses, oldest first; guarded by lock
  std::deque<uint32_t> queue;   // addresses to look up, in order; guarded by lock
  bool stopping = false;        // guarded by lock
  bool ended = false;           // guarded by lock

  // Keeps what the look-up of `address` found. Called with `lock` held.
  void Settle(uint32_t address, bool found, std::string&& name) {
    auto at = entries.find(address);
    if (at == entries.end() || at->second.answer != NameAnswer::kPending) {
      return;
    }
    NameEntry& entry = at->second;
    found = found && !name.empty();
    entry.answer = found ? NameAnswer::kName : NameAnswer::kNoName;
    entry.name = found ? std::move(name) : std::string();
    entry.expires = now() + (found ? limits.name_life : limits.no_name_life);
    settled.push_back(address);
    entry.settled_at = std::prev(settled.end());
  }
};

bool LookUpSystemName(uint32_t address, std::string& name) {
  return ResolveName(address, name).ok();
}

NameResolver::NameResolver(NameResolverLimits limits, NameLookUp look_up, Now now)
    : shared_(std::make_shared<Shared>(limits, std::move(look_up), std::move(now))),
      thread_(LookUpNames, shared_) {}

NameResolver::~NameResolver() {
  bool ended = false;
  {
    std::unique_lock<std::mutex> hold(shared_->lock);
    shared_->stopping = true;
    shared_->wake.notify_all();
    ended = shared_->ended_signal.wait_for(hold, shared_->limits.stop_wait,
                                           [this] { return shared_->ended; });
  }
  // A look-up cannot be cut short: one that hangs finishes on the detached thread, which then
  // sees the stop and ends.
  if (ended) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

NameAnswer NameResolver::Find(uint32_t address, std::string& name) {
  Shared& s = *shared_;
  name.clear();
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.stopping) {
    return NameAnswer::kNoName;
  }
  auto at = s.entries.find(address);
  if (at != s.entries.end()) {
    NameEntry& entry = at->second;
    if (entry.answer == NameAnswer::kPending) {
      return NameAnswer::kPending;
    }
    if (s.now() < entry.expires) {
      if (entry.answer == NameAnswer::kName) {
        name = entry.name;
      }
      return entry.answer;
    }
    // Expired: the address is looked up again.
    s.settled.erase(entry.settled_at);
    entry.answer = NameAnswer::kPending;
    entry.name.clear();
  } else {
    if (s.entries.size() >= s.limits.capacity) {
      if (s.settled.empty()) {
        return NameAnswer::kNoName;  // every entry is a look-up under way
      }
      s.entries.erase(s.settled.front());
      s.settled.pop_front();
    }
    s.entries.emplace(address, NameEntry{});
  }
  s.queue.push_back(address);
  s.wake.notify_one();
  return NameAnswer::kPending;
}

void NameResolver::LookUpNames(std::shared_ptr<Shared> shared) {
  Shared& s = *shared;
  std::unique_lock<std::mutex> hold(s.lock);
  for (;;) {
    s.wake.wait(hold, [&s] { return s.stopping || !s.queue.empty(); });
    if (s.stopping) {
      break;
    }
    const uint32_t address = s.queue.front();
    s.queue.pop_front();
    hold.unlock();
    std::string name;
    bool found = false;
    try {
      found = s.look_up(address, name);
    } catch (const std::exception&) {
      found = false;  // no name, like a failed look-up
    }
    hold.lock();
    s.Settle(address, found, std::move(name));
  }
  s.ended = true;
  s.ended_signal.notify_all();
}

namespace {

// Whether a host of the configuration looks its clients' names up.
bool LooksUpNames(const ServerConfig& config) {
  if (config.domain_lookup != 0) {
    return true;
  }
  for (const auto& host : config.hosts) {
    if (host->domain_lookup != 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::unique_ptr<NameResolver> NameResolverFor(const ServerConfig& config) {
  if (!LooksUpNames(config)) {
    return nullptr;
  }
  try {
    return std::make_unique<NameResolver>();
  } catch (const std::system_error&) {
    LogMessage(kMsgThreadNotCreated, "NameResolver");
    return nullptr;
  }
}

}  // namespace vellod
