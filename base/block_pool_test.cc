#include "base/block_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

namespace vellod {
namespace {

TEST(BlockPoolTest, GrowsByWholeChunksWhenExhausted) {
  BlockPool pool(10, 4, 72);
  std::vector<unsigned char*> blocks;
  for (int i = 0; i < 10; ++i) {
    blocks.push_back(static_cast<unsigned char*>(pool.Take()));
  }
  EXPECT_EQ(pool.chunk_count(), 1);
  // The first chunk is handed out in address order, back to back.
  for (int i = 1; i < 10; ++i) {
    EXPECT_EQ(blocks[i] - blocks[i - 1], 72);
  }
  unsigned char* eleventh = static_cast<unsigned char*>(pool.Take());
  EXPECT_EQ(pool.chunk_count(), 2);
  EXPECT_EQ(pool.capacity(), 14);
  // The 11th block is the first block of the new chunk: the next three follow it.
  EXPECT_EQ(static_cast<unsigned char*>(pool.Take()) - eleventh, 72);
  EXPECT_EQ(pool.in_use(), 12);
  EXPECT_EQ(pool.alloc_count(), 12);
}

TEST(BlockPoolTest, LastGivenIsFirstTakenAndComesBackCleared) {
  BlockPool pool(3, 3, 32);
  auto* a = static_cast<unsigned char*>(pool.Take());
  auto* b = static_cast<unsigned char*>(pool.Take());
  std::memset(a, 0xAB, 32);
  std::memset(b, 0xCD, 32);
  pool.Give(a);
  pool.Give(b);
  EXPECT_EQ(pool.in_use(), 0);
  EXPECT_EQ(pool.free_count(), 2);
  EXPECT_EQ(pool.Take(), b);
  for (int i = 0; i < 32; ++i) {
    ASSERT_EQ(b[i], 0) << i;
  }
  // With a smaller clear size only the leading bytes are zeroed.
  pool.SetClearSize(8);
  auto* again = static_cast<unsigned char*>(pool.Take());
  EXPECT_EQ(again, a);
  EXPECT_EQ(again[7], 0);
  EXPECT_EQ(again[8], 0xAB);
}

TEST(BlockPoolTest, ReleaseIntoEmptyPoolIsIgnored) {
  BlockPool pool(2, 2, 16);
  int outside = 0;
  pool.Give(&outside);
  EXPECT_EQ(pool.in_use(), 0);
  std::set<void*> distinct = {pool.Take(), pool.Take()};
  EXPECT_EQ(distinct.count(&outside), 0u);
}

}  // namespace
}  // namespace vellod
