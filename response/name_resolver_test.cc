#include "response/name_resolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vellod {
namespace {

using Millis = std::chrono::milliseconds;
using Clock = NameResolver::Clock;

constexpr uint32_t kNamed = 0x0200007f;       // 127.0.0.2
constexpr uint32_t kOtherNamed = 0x0300007f;  // 127.0.0.3
constexpr uint32_t kThirdNamed = 0x0400007f;  // 127.0.0.4
constexpr uint32_t kNameless = 0x0500007f;    // 127.0.0.5

// A stand-in for the system's resolver: names from a table, every look-up counted, and a gate
// that holds the look-ups while it is closed. The resolver's thread may outlive a test (a stop
// does not wait for a look-up that hangs), so it holds this by a shared pointer.
struct FakeDns {
  std::mutex lock;
  std::condition_variable changed;
  std::map<uint32_t, std::string> names = {
      {kNamed, "two.test"}, {kOtherNamed, "three.test"}, {kThirdNamed, "four.test"}};
  std::map<uint32_t, int> asked;  // guarded by lock
  bool open = true;               // guarded by lock
  int returned = 0;               // guarded by lock

  static NameLookUp LookUp(const std::shared_ptr<FakeDns>& dns) {
    return [dns](uint32_t address, std::string& name) {
      std::unique_lock<std::mutex> hold(dns->lock);
      ++dns->asked[address];
      dns->changed.notify_all();
      dns->changed.wait(hold, [&] { return dns->open; });
      ++dns->returned;
      dns->changed.notify_all();
      auto found = dns->names.find(address);
      if (found == dns->names.end()) {
        return false;
      }
      name = found->second;
      return true;
    };
  }
  void SetOpen(bool value) {
    std::lock_guard<std::mutex> hold(lock);
    open = value;
    changed.notify_all();
  }
  int Asked(uint32_t address) {
    std::lock_guard<std::mutex> hold(lock);
    return asked[address];
  }
  // Waits (at most 10 s) until `address` was asked for `count` times.
  bool WaitAsked(uint32_t address, int count) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(10),
                            [&] { return asked[address] >= count; });
  }
  bool WaitReturned(int count) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(10), [&] { return returned >= count; });
  }
};

// A clock the test moves by hand.
struct FakeClock {
  std::shared_ptr<std::atomic<int64_t>> seconds = std::make_shared<std::atomic<int64_t>>(0);
  NameResolver::Now Now() const {
    return [s = seconds] { return Clock::time_point(std::chrono::seconds(s->load())); };
  }
  void Advance(int64_t by) { *seconds += by; }
};

class NameResolverTest : public ::testing::Test {
 protected:
  std::unique_ptr<NameResolver> Make(NameResolverLimits limits = {}) {
    limits.name_life = std::chrono::seconds(600);
    limits.no_name_life = std::chrono::seconds(60);
    return std::make_unique<NameResolver>(limits, FakeDns::LookUp(dns_), clock_.Now());
  }

  // Asks until the answer is no longer kPending (at most 10 s).
  static NameAnswer Settled(NameResolver& resolver, uint32_t address, std::string& name) {
    auto until = Clock::now() + std::chrono::seconds(10);
    NameAnswer answer = resolver.Find(address, name);
    while (answer == NameAnswer::kPending && Clock::now() < until) {
      std::this_thread::sleep_for(Millis(1));
      answer = resolver.Find(address, name);
    }
    return answer;
  }

  std::shared_ptr<FakeDns> dns_ = std::make_shared<FakeDns>();
  FakeClock clock_;
};

TEST_F(NameResolverTest, AKnownNameOrItsAbsenceIsAnsweredFromTheCache) {
  auto resolver = Make();
  std::string name;
  EXPECT_EQ(resolver->Find(kNamed, name), NameAnswer::kPending);
  EXPECT_EQ(Settled(*resolver, kNamed, name), NameAnswer::kName);
  EXPECT_EQ(name, "two.test");
  EXPECT_EQ(Settled(*resolver, kNameless, name), NameAnswer::kNoName);
  for (int i = 0; i < 5; ++i) {
    std::string again;
    EXPECT_EQ(resolver->Find(kNamed, again), NameAnswer::kName);
    EXPECT_EQ(again, "two.test");
    EXPECT_EQ(resolver->Find(kNameless, again), NameAnswer::kNoName);
    EXPECT_EQ(again, "");
  }
  EXPECT_EQ(dns_->Asked(kNamed), 1);
  EXPECT_EQ(dns_->Asked(kNameless), 1);
}

TEST_F(NameResolverTest, AskingAgainWhileALookUpIsUnderWayStartsNoOther) {
  dns_->SetOpen(false);
  auto resolver = Make();
  std::string name;
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(resolver->Find(kNamed, name), NameAnswer::kPending);
  }
  ASSERT_TRUE(dns_->WaitAsked(kNamed, 1));
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(resolver->Find(kNamed, name), NameAnswer::kPending);
  }
  // Another address waits in the queue behind the one under way.
  EXPECT_EQ(resolver->Find(kOtherNamed, name), NameAnswer::kPending);
  dns_->SetOpen(true);
  EXPECT_EQ(Settled(*resolver, kNamed, name), NameAnswer::kName);
  EXPECT_EQ(Settled(*resolver, kOtherNamed, name), NameAnswer::kName);
  EXPECT_EQ(name, "three.test");
  EXPECT_EQ(dns_->Asked(kNamed), 1);
  EXPECT_EQ(dns_->Asked(kOtherNamed), 1);
}

// A name is trusted for its life, "no name" for a shorter one; then the address is looked up
// again, once.
TEST_F(NameResolverTest, EntriesExpireAfterTheirLife) {
  auto resolver = Make();
  std::string name;
  ASSERT_EQ(Settled(*resolver, kNamed, name), NameAnswer::kName);
  ASSERT_EQ(Settled(*resolver, kNameless, name), NameAnswer::kNoName);
  clock_.Advance(59);
  EXPECT_EQ(resolver->Find(kNameless, name), NameAnswer::kNoName);
  clock_.Advance(1);
  EXPECT_EQ(resolver->Find(kNameless, name), NameAnswer::kPending);
  EXPECT_EQ(resolver->Find(kNamed, name), NameAnswer::kName);
  EXPECT_EQ(Settled(*resolver, kNameless, name), NameAnswer::kNoName);
  EXPECT_EQ(dns_->Asked(kNameless), 2);

  clock_.Advance(540);
  dns_->SetOpen(false);  // the second question comes while the look-up is under way
  EXPECT_EQ(resolver->Find(kNamed, name), NameAnswer::kPending);
  EXPECT_EQ(resolver->Find(kNamed, name), NameAnswer::kPending);
  dns_->SetOpen(true);
  EXPECT_EQ(Settled(*resolver, kNamed, name), NameAnswer::kName);
  EXPECT_EQ(dns_->Asked(kNamed), 2);
}

// A full cache forgets its oldest settled address; look-ups under way are never forgotten, and
// while they fill the cache a new address goes without a name and is not queued.
TEST_F(NameResolverTest, TheCacheKeepsItsBound) {
  NameResolverLimits limits;
  limits.capacity = 2;
  auto resolver = Make(limits);
  std::string name;
  ASSERT_EQ(Settled(*resolver, kNamed, name), NameAnswer::kName);
  ASSERT_EQ(Settled(*resolver, kOtherNamed, name), NameAnswer::kName);
  ASSERT_EQ(Settled(*resolver, kThirdNamed, name), NameAnswer::kName);  // kNamed goes
  EXPECT_EQ(resolver->Find(kOtherNamed, name), NameAnswer::kName);
  EXPECT_EQ(resolver->Find(kThirdNamed, name), NameAnswer::kName);
  EXPECT_EQ(dns_->Asked(kOtherNamed), 1);

  dns_->SetOpen(false);
  EXPECT_EQ(resolver->Find(kNamed, name), NameAnswer::kPending);      // kOtherNamed goes
  EXPECT_EQ(resolver->Find(kNameless, name), NameAnswer::kPending);   // kThirdNamed goes
  EXPECT_EQ(resolver->Find(kOtherNamed, name), NameAnswer::kNoName);  // two under way: full
  dns_->SetOpen(true);
  EXPECT_EQ(Settled(*resolver, kNamed, name), NameAnswer::kName);
  EXPECT_EQ(Settled(*resolver, kNameless, name), NameAnswer::kNoName);
  EXPECT_EQ(dns_->Asked(kNamed), 2);
  EXPECT_EQ(dns_->Asked(kOtherNamed), 1);
}

// A stop waits a moment for a look-up under way, not for one that hangs: that one returns later
// on its own thread, which then ends without touching the resolver that is gone.
TEST_F(NameResolverTest, AStopDoesNotWaitForALookUpThatHangs) {
  dns_->SetOpen(false);
  NameResolverLimits limits;
  limits.stop_wait = Millis(50);
  auto resolver = Make(limits);
  std::string name;
  EXPECT_EQ(resolver->Find(kNamed, name), NameAnswer::kPending);
  EXPECT_EQ(resolver->Find(kOtherNamed, name), NameAnswer::kPending);
  ASSERT_TRUE(dns_->WaitAsked(kNamed, 1));
  auto start = Clock::now();
  resolver.reset();
  auto took = std::chrono::duration_cast<Millis>(Clock::now() - start);
  EXPECT_LT(took, Millis(2000)) << "the stop waited for the hanging look-up";
  dns_->SetOpen(true);
  ASSERT_TRUE(dns_->WaitReturned(1));
  std::this_thread::sleep_for(Millis(50));  // the thread settles into memory it owns and ends
  EXPECT_EQ(dns_->Asked(kOtherNamed), 0);   // the queue went with the stop
}

TEST_F(NameResolverTest, AStopWithoutALookUpUnderWayEndsTheThread) {
  std::weak_ptr<FakeDns> watch = dns_;
  {
    auto resolver = Make();
    std::string name;
    ASSERT_EQ(Settled(*resolver, kNamed, name), NameAnswer::kName);
  }
  // The thread was joined: it holds nothing of the test any more.
  dns_.reset();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace vellod
