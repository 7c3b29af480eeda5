// Coverage as an observer of a run: for every block, its runs, where the run went on after it and,
// for a block at a function's entry, the entries into the function. Costs a few additions a block;
// the instructions within the blocks and their lines are worked out once, after the run.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "emulator.h"

// A function of the program: its entry and the stretch of code it starts, at link addresses.
struct FunctionSpan {
  uint32_t start = 0;
  uint32_t end = 0;
};
using FunctionStarts = std::unordered_map<uint32_t, FunctionSpan>;

// A block that ran, at run addresses, and how its runs went on.
struct RanBlock {
  uint32_t address = 0;
  uint32_t size = 0;
  uint64_t runs = 0;
  uint64_t falls_through = 0;  // the next block began at this block's end
  uint64_t jumps = 0;          // the next block began elsewhere
  uint64_t entries = 0;        // a function starts here: calls, and jumps from outside it
};

// What the observer notes during one run, by the emulator's block numbers. The functions lie at
// link addresses, code_base below the run's addresses.
struct CoverageWatch {
  FunctionStarts functions;
  uint32_t code_base = 0;
  std::vector<RanBlock> blocks;
  std::vector<const FunctionSpan*> block_functions;  // the function each block starts, if any
  static constexpr size_t NONE = SIZE_MAX;
  size_t previous = NONE;  // the block that ran last
};

// The observer, noting into the watch that the caller keeps and reads once the run ended.
RunObserver coverage_observer(std::shared_ptr<CoverageWatch> watch);

// The blocks that ran.
std::vector<RanBlock> ran_blocks(const CoverageWatch& watch);
