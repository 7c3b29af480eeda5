#include "coverage_observer.h"

#include <utility>

namespace {

// Where the run went after the block before, and this block's run. A jump back to a function's
// entry from inside it is no entry; a call from inside it (recursion) is, and it leaves the
// return address, the end of the calling block, in lr.
void note_block(CoverageWatch& watch, const RunCpu& cpu, const BlockStart& start) {
  if (start.index >= watch.blocks.size()) {
    watch.blocks.resize(start.index + 1);
    watch.block_functions.resize(start.index + 1);
  }
  RanBlock& block = watch.blocks[start.index];
  if (block.runs == 0) {
    block.address = static_cast<uint32_t>(start.address);
    block.size = start.size;
    auto found = watch.functions.find(static_cast<uint32_t>(start.address - watch.code_base));
    watch.block_functions[start.index] = found == watch.functions.end() ? nullptr : &found->second;
  }
  RanBlock* previous = watch.previous == CoverageWatch::NONE ? nullptr : &watch.blocks[watch.previous];
  const uint64_t previous_end = previous ? uint64_t(previous->address) + previous->size : 0;
  if (previous) {
    if (start.address == previous_end) ++previous->falls_through;
    else ++previous->jumps;
  }
  if (const FunctionSpan* function = watch.block_functions[start.index]) {
    uint64_t from = previous ? uint64_t(previous->address) - watch.code_base : 0;
    bool from_inside = previous && from >= function->start && from < function->end;
    uint32_t lr = from_inside ? cpu_register(cpu, UC_ARM_REG_LR) : 0;
    if (!from_inside || (lr & ~1u) == previous_end) ++block.entries;
  }
  ++block.runs;
  watch.previous = start.index;
}

// The last block's way on is known only once the run has stopped at the stop address.
std::vector<std::string> note_end(CoverageWatch& watch, const RunOutcome& outcome) {
  if (watch.previous != CoverageWatch::NONE && outcome.stop == StopKind::reached) {
    RanBlock& last = watch.blocks[watch.previous];
    if (outcome.pc == uint64_t(last.address) + last.size) ++last.falls_through;
    else ++last.jumps;
  }
  watch.previous = CoverageWatch::NONE;
  return {};
}

}  // namespace

RunObserver coverage_observer(std::shared_ptr<CoverageWatch> watch) {
  RunObserver observer;
  observer.block = [watch](const RunCpu& cpu, const BlockStart& start) { note_block(*watch, cpu, start); };
  observer.end = [watch](const RunOutcome& outcome) { return note_end(*watch, outcome); };
  return observer;
}

std::vector<RanBlock> ran_blocks(const CoverageWatch& watch) {
  std::vector<RanBlock> blocks;
  for (const RanBlock& block : watch.blocks)
    if (block.runs > 0) blocks.push_back(block);
  return blocks;
}
