/*
 * Tracks the heap's live blocks, its most recently freed ones and a byte map of which heap bytes
 * lie in a live block, and names what an access outside them hit. add_block and free_block keep
 * the byte map, the live map and the freed queue in step. usable reads the byte map, and heap_miss
 * combines it with freed_block_at and the live map's address order to find the nearest block.
 */
#include "heap_blocks.h"

#include <algorithm>

namespace {

void mark(HeapBlocks& heap, uint32_t start, uint32_t size, uint8_t value) {
  // A block partly or wholly outside [heap.start, heap.end) marks only its part inside. The 64-bit
  // bounds keep start + size from wrapping.
  const uint64_t from = std::max<uint64_t>(start, heap.start);
  const uint64_t to = std::min<uint64_t>(uint64_t(start) + size, heap.end);
  if (from < to) std::fill(heap.usable.begin() + (from - heap.start), heap.usable.begin() + (to - heap.start), value);
}

}  // namespace

HeapBlocks empty_heap(uint32_t start, uint32_t end) {
  HeapBlocks heap;
  heap.start = start;
  // An end below start gives an empty heap rather than a wrapped size.
  heap.end = std::max(start, end);
  heap.usable.assign(heap.end - heap.start, 0);
  return heap;
}

void add_block(HeapBlocks& heap, uint32_t start, uint32_t size, uint32_t allocated_at) {
  // A block at a start already live replaces that entry; number comes from the running count of
  // allocations.
  heap.live[start] = HeapBlock{start, size, allocated_at, 0, heap.allocations++};
  mark(heap, start, size, 1);
}

std::optional<HeapBlock> free_block(HeapBlocks& heap, uint32_t start, uint32_t freed_at) {
  auto found = heap.live.find(start);
  if (found == heap.live.end()) return std::nullopt;
  HeapBlock block = found->second;
  block.freed_at = freed_at;
  heap.live.erase(found);
  mark(heap, block.start, block.size, 0);
  heap.freed.push_back(block);
  // At most KEPT_FREED_BLOCKS are kept, and the oldest one goes first.
  if (heap.freed.size() > KEPT_FREED_BLOCKS) heap.freed.pop_front();
  return block;
}

bool in_heap(const HeapBlocks& heap, uint32_t address) { return address >= heap.start && address < heap.end; }

bool usable(const HeapBlocks& heap, uint32_t address, uint32_t size) {
  for (uint64_t at = address; at < uint64_t(address) + size; ++at)
    if (at >= heap.start && at < heap.end && !heap.usable[at - heap.start]) return false;
  return true;
}

std::optional<HeapBlock> freed_block_at(const HeapBlocks& heap, uint32_t address) {
  for (auto block = heap.freed.rbegin(); block != heap.freed.rend(); ++block)
    if (address >= block->start && address - block->start < std::max<uint32_t>(block->size, 1)) return *block;
  return std::nullopt;
}

HeapMiss heap_miss(const HeapBlocks& heap, uint32_t address, uint32_t size) {
  // The first byte the access may not touch names the miss.
  uint32_t first = address;
  while (first - address < size && usable(heap, first, 1)) ++first;
  if (std::optional<HeapBlock> freed = freed_block_at(heap, first))
    return {HeapMiss::Kind::freed, first - freed->start, *freed};
  // The nearest live block: the one that ends at or before the byte, or the one after it.
  HeapMiss miss;
  // upper_bound finds the first block starting after the byte; the one before it starts at or
  // before it, and the byte lies past its end.
  auto after = heap.live.upper_bound(first);
  if (after != heap.live.begin()) {
    const HeapBlock& before = std::prev(after)->second;
    miss = {HeapMiss::Kind::past_end, first - (before.start + before.size), before};
  }
  // A block after the byte wins only when it is strictly nearer, so a tie names the block before.
  // With no live blocks, the kind stays nowhere.
  if (after != heap.live.end() && (miss.kind == HeapMiss::Kind::nowhere || after->first - first < miss.distance))
    miss = {HeapMiss::Kind::before_start, after->first - first, after->second};
  return miss;
}
