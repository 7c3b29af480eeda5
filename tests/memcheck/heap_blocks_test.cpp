/*
 * Tests heap block tracking: which bytes of live blocks may be accessed, how a miss is placed
 * relative to the nearest block, what freeing records, and how many freed blocks are kept. Each
 * block carries an allocated_at value, and freeing returns it with a freed_at value.
 */
#include "heap_blocks.h"

#include <gtest/gtest.h>

namespace {

TEST(HeapBlocksTest, OnlyTheRequestedBytesOfLiveBlocksAreUsable) {
  // The heap covers 0x1000 up to but not including 0x2000, as the in_heap checks below show.
  HeapBlocks heap = empty_heap(0x1000, 0x2000);
  add_block(heap, 0x1010, 10, 0x500);
  add_block(heap, 0x1030, 8, 0x504);
  EXPECT_TRUE(usable(heap, 0x1010, 10));
  EXPECT_FALSE(usable(heap, 0x1018, 4));  // two bytes past the end
  EXPECT_FALSE(usable(heap, 0x100C, 4));
  EXPECT_TRUE(usable(heap, 0x0FFC, 4));   // outside the heap: not the heap's to judge
  EXPECT_TRUE(in_heap(heap, 0x1FFF));
  EXPECT_FALSE(in_heap(heap, 0x2000));

  HeapMiss past = heap_miss(heap, 0x1018, 4);
  EXPECT_EQ(past.kind, HeapMiss::Kind::past_end);
  EXPECT_EQ(past.distance, 0u);  // the first byte past the end
  EXPECT_EQ(past.block.start, 0x1010u);
  // 0x102E is two bytes below the block at 0x1030, so the distance is 2.
  HeapMiss before = heap_miss(heap, 0x102E, 1);
  EXPECT_EQ(before.kind, HeapMiss::Kind::before_start);
  EXPECT_EQ(before.distance, 2u);
  EXPECT_EQ(before.block.start, 0x1030u);

  std::optional<HeapBlock> freed = free_block(heap, 0x1010, 0x508);
  ASSERT_TRUE(freed);
  EXPECT_EQ(freed->allocated_at, 0x500u);
  EXPECT_EQ(freed->freed_at, 0x508u);
  EXPECT_FALSE(free_block(heap, 0x1010, 0x50C));  // twice
  EXPECT_FALSE(free_block(heap, 0x1012, 0x50C));  // not a block's start
  // 0x1014 lies four bytes into the freed block at 0x1010, so the distance is counted from that
  // block's start.
  HeapMiss after_free = heap_miss(heap, 0x1014, 4);
  EXPECT_EQ(after_free.kind, HeapMiss::Kind::freed);
  EXPECT_EQ(after_free.distance, 4u);

  // The same bytes handed out again are live again.
  add_block(heap, 0x1010, 16, 0x510);
  EXPECT_TRUE(usable(heap, 0x1014, 4));
  // Two live blocks: the one at 0x1030 and the new one at 0x1010.
  EXPECT_EQ(heap.live.size(), 2u);
}

TEST(HeapBlocksTest, OnlyTheLatestFreedBlocksAreKept) {
  HeapBlocks heap = empty_heap(0x1000, 0x1100);
  for (size_t i = 0; i < KEPT_FREED_BLOCKS + 10; ++i) {
    add_block(heap, 0x1000, 4, static_cast<uint32_t>(i));
    free_block(heap, 0x1000, static_cast<uint32_t>(i));
  }
  EXPECT_EQ(heap.freed.size(), KEPT_FREED_BLOCKS);
  // Every pass frees a block at the same address, so 0x1002 finds the last one freed, from i =
  // KEPT_FREED_BLOCKS + 9.
  EXPECT_EQ(freed_block_at(heap, 0x1002)->freed_at, KEPT_FREED_BLOCKS + 9);
}

}  // namespace
