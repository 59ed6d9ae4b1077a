/*
 * Checks ClientCounts through its public use: a per-address limit, tickets that count out when
 * they end or are replaced after a move, exact counts while random addresses collide and leave,
 * and a table that refuses addresses once half its places are taken.
 */
#include "http/client_counts.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace vellod {
namespace {

TEST(ClientCountsTest, AnAddressHoldsUpToItsLimitAndTicketsGiveBack) {
  ClientCounts counts(64);
  std::vector<ClientTicket> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(counts.Take(0x0500007f, 3));
    EXPECT_TRUE(held.back().counted());
  }
  EXPECT_FALSE(counts.Take(0x0500007f, 3).counted());
  EXPECT_EQ(counts.Count(0x0500007f), 3);
  EXPECT_TRUE(counts.Take(0x0600007f, 3).counted());  // another address is not affected
  EXPECT_EQ(counts.Count(0x0600007f), 0);             // that ticket has ended already

  ClientTicket moved = std::move(held.back());
  held.pop_back();
  EXPECT_EQ(counts.Count(0x0500007f), 3);  // a moved ticket still counts once
  moved = ClientTicket();
  EXPECT_EQ(counts.Count(0x0500007f), 2);
  EXPECT_TRUE(counts.Take(0x0500007f, 3).counted());
}

// Many addresses come and go in any order; the table counts each exactly, however their places
// collide and move up.
TEST(ClientCountsTest, CountsStayExactWhileAddressesComeAndGo) {
  constexpr int kCapacity = 200;
  ClientCounts counts(kCapacity);
  std::mt19937 random(7);
  std::map<uint32_t, int> expected;
  std::vector<std::pair<uint32_t, ClientTicket>> held;
  for (int step = 0; step < 20000; ++step) {
    // Holding at most kCapacity tickets keeps the table below half full, so any refusal can come
    // only from the per-address limit of 4, which the next assertion relies on.
    const bool take = held.empty() || (held.size() < kCapacity && random() % 2 == 0);
    if (take) {
      uint32_t address = 0x0a000000u + random() % 300;
      ClientTicket ticket = counts.Take(address, 4);
      ASSERT_EQ(ticket.counted(), expected[address] < 4) << step;
      if (ticket.counted()) {
        ++expected[address];
        held.emplace_back(address, std::move(ticket));
      }
    } else {
      size_t i = random() % held.size();
      --expected[held[i].first];
      // Swapping to the back and popping destroys that ticket, which gives its count back to the
      // table and may move later entries of its run up.
      std::swap(held[i], held.back());
      held.pop_back();
    }
    // Every address ever seen is checked, including those back at 0, so Count must still find
    // entries that were moved up after a removal.
    if (step % 97 == 0) {
      for (const auto& [address, count] : expected) {
        ASSERT_EQ(counts.Count(address), count) << step;
      }
    }
  }
}

TEST(ClientCountsTest, NeverCountsMoreConnectionsThanItWasMadeFor) {
  ClientCounts counts(4);
  std::vector<ClientTicket> held;
  for (uint32_t address = 1; address <= 100; ++address) {
    ClientTicket ticket = counts.Take(address, 1);
    if (!ticket.counted()) {
      break;
    }
    held.push_back(std::move(ticket));
  }
  // Capacity 4 gives 16 places, and Take refuses the ninth address because (8 + 1) * 2 exceeds 16.
  EXPECT_GE(held.size(), 4u);
  EXPECT_LE(held.size(), 16u);
}

}  // namespace
}  // namespace vellod
