// The heap's blocks as the allocator handed them out: each block's requested bytes, where it was
// allocated and, once freed, where; which heap bytes a program may touch; what an access that it
// may not make touched instead.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct HeapBlock {
  uint32_t start = 0;
  uint32_t size = 0;          // the bytes requested
  uint32_t allocated_at = 0;  // the run address of the allocator call
  uint32_t freed_at = 0;      // and of the call that freed it, once freed
  uint64_t number = 0;        // in allocation order, from 0
};

// Freed blocks kept to name an access to one, most recent last; older ones are forgotten.
constexpr size_t KEPT_FREED_BLOCKS = 4096;

struct HeapBlocks {
  uint32_t start = 0, end = 0;  // the heap, in run addresses: only its bytes have a map
  std::vector<uint8_t> usable;  // a byte per heap byte: 1 where a live block's requested bytes lie
  std::map<uint32_t, HeapBlock> live;  // by start
  std::deque<HeapBlock> freed;
  uint64_t allocations = 0;
};

// A heap of no blocks over [start, end).
HeapBlocks empty_heap(uint32_t start, uint32_t end);

void add_block(HeapBlocks& heap, uint32_t start, uint32_t size, uint32_t allocated_at);
// The live block that starts there, now freed; nothing when there is none.
std::optional<HeapBlock> free_block(HeapBlocks& heap, uint32_t start, uint32_t freed_at);

bool in_heap(const HeapBlocks& heap, uint32_t address);
// Whether every byte of [address, address + size) within the heap lies in a live block.
bool usable(const HeapBlocks& heap, uint32_t address, uint32_t size);

// What an access to bytes outside every live block touched: past the end of a block or before its
// start, or within a freed one.
struct HeapMiss {
  enum class Kind { past_end, before_start, freed, nowhere } kind = Kind::nowhere;
  uint32_t distance = 0;  // bytes past the end, before the start, or into the freed block
  HeapBlock block;
};
HeapMiss heap_miss(const HeapBlocks& heap, uint32_t address, uint32_t size);

// A freed block that held address, the most recently freed first.
std::optional<HeapBlock> freed_block_at(const HeapBlocks& heap, uint32_t address);
