// The memory checks of one run, as an observer of its loads, stores, blocks and the allocator's
// entries: an error ends the run at its instruction with the lines that explain it; the run's
// report gains the stack it used and, once it returned or exited, the blocks it left.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator.h"
#include "heap_blocks.h"
#include "memcheck_sources.h"

// Where the run lies, as the checks read its addresses.
struct MemcheckPlace {
  CpuModel cpu = CpuModel::armv5te;
  uint32_t image_base = 0;  // the run address of link address 0
  uint32_t image_size = 0;  // from image_base
  uint32_t code_start = 0;  // a module's prologue, which is code too; image_base for an ELF
  uint32_t entry = 0;       // the entry point, bit 0 clear, where the checks of stores into code start
  uint32_t stack_size = DEFAULT_STACK_SIZE;
};

struct StackRead {
  uint32_t address = 0, size = 0, pc = 0;
  bool pc_exact = false;  // else pc is the start of the read's block
};

// An allocator call the program made, from its entry to its return.
struct AllocatorCallMade {
  AllocatorCall call = AllocatorCall::malloc;
  uint32_t arguments[2] = {0, 0};
  uint32_t return_address = 0;  // bit 0 clear
  uint32_t sp = 0;
  uint32_t site = 0;  // the calling instruction
};

// What the checks saw of the run.
struct MemcheckWatch {
  std::vector<uint64_t> stack_written;  // a bit per stack byte, from the stack's base
  bool entered = false;
  uint32_t entry_sp = STACK_TOP;
  uint32_t deepest = STACK_TOP;  // the lowest stack byte written below entry_sp
  uint32_t deepest_pc = 0;  // the store's, or its block's start: either names the function
  std::optional<StackRead> first_unwritten_read;
  HeapBlocks heap;
  std::optional<AllocatorCallMade> in_allocator;
  std::vector<std::string> error_lines;  // what explains the error that ended the run
  bool leaked = false;                   // blocks were left at the run's end
};

// The checks of a run; sources may be null (no ELF), and then only those that need nothing but
// the image run: alignment and the stack. Without exact_pc, the run pays for no hook at every
// instruction, and an error found in a block is placed by a rerun with it (RunObserver::again,
// which starts the watch anew).
RunObserver memcheck_observer(std::shared_ptr<const MemcheckSources> sources, const MemcheckPlace& place,
                              std::shared_ptr<MemcheckWatch> watch, bool exact_pc = false);

// The line that names the run's first read of stack it never wrote, as the likely cause of runs
// that disagree; nothing when it read none. Its source line needs the read's exact pc: a run
// whose read lacks one is run again with exact pcs first.
std::optional<std::string> unwritten_stack_line(const MemcheckWatch& watch, const MemcheckSources* sources,
                                                const MemcheckPlace& place);
