// The emulated ARM CPU (Unicorn): a fixed memory layout, a call set up the way the handset
// platform makes one, and runs that count every instruction executed and stop at a limit or at
// the first fault, with what a user needs to know about the fault.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "step_result.h"

// Fixed places in the emulated address space. The stack grows down from STACK_TOP; programs and
// modules lie below it and below a stretch left unmapped under it, where a run out of stack faults.
constexpr uint32_t EMULATOR_PAGE = 0x1000;
constexpr uint32_t STACK_TOP = 0xF0010000;
constexpr uint32_t DEFAULT_STACK_SIZE = 0x10000;
constexpr uint32_t MAX_STACK_SIZE = 0x10000000;
constexpr uint32_t STACK_GUARD = 0x100000;
// The entry point returns here: lr holds it when the program is entered.
constexpr uint32_t STOP_ADDRESS = 0xF1000000;

// The lowest address of a stack of that size (a whole number of pages), and the end of the memory
// that programs may take below it.
constexpr uint32_t stack_base(uint32_t stack_size) { return STACK_TOP - stack_size; }
constexpr uint32_t address_limit(uint32_t stack_size) { return stack_base(stack_size) - STACK_GUARD; }

// Whether an address lies in the unmapped stretch just below the stack, where a program that runs
// out of stack writes first.
constexpr bool is_just_below_stack(uint32_t address, uint32_t stack_size) {
  return address < stack_base(stack_size) && address >= stack_base(stack_size) - STACK_GUARD;
}
// Room mapped after the last byte of a program, so that a stray access just past it is no fault.
constexpr uint32_t SPARE_BYTES = 0x10000;

enum class CpuModel { armv5te, armv7a };

// The core for code built for a build-attributes architecture (Tag_CPU_arch): ARMv5TE and older
// run on the ARMv5TE core; ARMv6 and later need instructions it lacks, which the ARMv7-A core has.
CpuModel core_for_cpu_arch(uint32_t cpu_arch);

// Why a run stopped.
enum class StopKind {
  reached,            // the stop address
  instruction_limit,  // the limit of instructions
  fault,              // memory fault, undefined instruction or exception
  halted,             // the core waits for an interrupt, which nothing will send
  ended,              // the program ended itself through a service call (exit, abort)
};

enum class FaultKind {
  none,
  read_unmapped,
  write_unmapped,
  fetch_unmapped,
  read_protected,
  write_protected,
  fetch_protected,
  unaligned,
  undefined_instruction,
  exception,  // svc, bkpt and the like: nothing on the module's side handles them
  other,
};

struct RunOutcome {
  StopKind stop = StopKind::reached;
  FaultKind fault = FaultKind::none;
  uint32_t pc = 0;              // where the run stopped; for a fault, the faulting instruction
  bool thumb = false;           // the state at pc
  uint32_t fault_address = 0;   // the memory address involved, for memory faults
  bool has_fault_address = false;
  uint32_t exception_number = 0;  // Unicorn's number, for exceptions
  std::string error;            // Unicorn's own words for an error it reported
  uint64_t instructions = 0;    // executed by this run
  // For a memory fault: the block it happened in, and whether pc is the faulting instruction
  // (true only in a run that watched that block) or the start of its block.
  uint64_t fault_block_address = 0;
  uint32_t fault_block_size = 0;
  bool pc_exact = true;
};

// A function of the program for coverage: its entry and the stretch of code it starts, at link
// addresses.
struct FunctionSpan {
  uint32_t start = 0;
  uint32_t end = 0;
};
using FunctionStarts = std::unordered_map<uint32_t, FunctionSpan>;

// With coverage on, how the runs of a block went on.
struct BlockCoverage {
  uint64_t runs = 0;
  uint64_t falls_through = 0;  // the next block began at this block's end
  uint64_t jumps = 0;          // the next block began elsewhere
  uint64_t entries = 0;        // a function starts here: calls, and jumps from outside it
  const FunctionSpan* function = nullptr;
};

// A block as the hooks know it: its instructions, worked out once, and its coverage.
struct BlockTally {
  uint32_t instructions = 0;
  BlockCoverage coverage;
};

// A block of a run with coverage on, at run addresses.
struct RanBlock {
  uint32_t address = 0;
  uint32_t size = 0;
  uint64_t runs = 0;
  uint64_t falls_through = 0;
  uint64_t jumps = 0;
  uint64_t entries = 0;
};

constexpr uint64_t NO_BLOCK = std::numeric_limits<uint64_t>::max();

// What the hooks see during one run; every run starts from a fresh one.
struct RunSeen {
  uint64_t instructions = 0;  // of every block that started
  bool limit_reached = false;
  uint64_t block_address = NO_BLOCK;  // the last block that started, and its length in bytes
  uint32_t block_size = 0;
  uint64_t instructions_before_block = 0;
  FaultKind fault = FaultKind::none;
  uint32_t fault_address = 0;
  bool has_fault_address = false;
  uint32_t exception_number = 0;
  uint32_t fault_pc = 0;
  bool fault_pc_exact = false;
  bool ended = false;  // the service handler ended the run
  // The count of instructions when the first block at the entry point started (after a
  // module's prologue; 0 for a program entered there), from which service calls count time.
  bool entered = false;
  uint64_t instructions_at_entry = 0;
};

// An SVC or BKPT instruction the program ran, as the interrupt hook decodes it.
struct ServiceCall {
  bool bkpt = false;          // else an SVC
  bool thumb = false;         // the state it ran in
  uint32_t pc = 0;            // the instruction's address
  uint32_t immediate = 0;
  uint64_t instructions_since_entry = 0;  // executed from the entry point on, the call's included
};

// What a service handler decided: the program goes on after the instruction, the run ends there
// (the program ended itself), or the instruction is a fault as without a handler.
enum class ServiceAction { resume, stop, refuse };

// Answers the program's SVC and BKPT instructions; it reads and writes registers and memory
// through the engine.
using ServiceHandler = std::function<ServiceAction(uc_engine*, const ServiceCall&)>;

// What the hooks share with the runs. Kept behind a pointer, since Unicorn holds its address.
struct RunTally {
  uint64_t limit = 0;  // a block that would pass it does not start
  // Instructions per block, by address and length in bytes, kept across runs.
  std::unordered_map<uint64_t, BlockTally> block_instructions;
  // Coverage is on when function_starts is set: the functions by entry, at link addresses, which
  // lie code_base below the run's addresses; and the block that ran last.
  const FunctionStarts* function_starts = nullptr;
  uint32_t code_base = 0;
  BlockCoverage* previous = nullptr;
  uint64_t previous_address = 0;
  uint64_t previous_end = 0;
  // A memory fault leaves the program counter at the start of its block; a second run watches
  // that block instruction by instruction to find the faulting one.
  bool watching = false;
  uint32_t last_watched_pc = 0;
  RunSeen seen;
  // SVC and BKPT go to the service handler when there is one; it may end the run.
  ServiceHandler service;
  uint64_t entry_address = NO_BLOCK;
};

struct CloseEngine {
  void operator()(uc_engine* uc) const { uc_close(uc); }
};

struct Emulator {
  std::unique_ptr<uc_engine, CloseEngine> engine;
  std::unique_ptr<RunTally> tally;
  uint32_t stack_size = DEFAULT_STACK_SIZE;
};

// An emulator with the chosen CPU, the stack (stack_size bytes, a whole number of pages up to
// MAX_STACK_SIZE, below STACK_TOP) and the stop address mapped, and the hooks that count and catch
// faults.
StepResult<Emulator> open_emulator(CpuModel cpu, uint32_t stack_size = DEFAULT_STACK_SIZE);

// Maps [first, end) rounded out to whole pages, plus SPARE_BYTES; fails with a message when the
// range would reach the address limit below the stack.
StepResult<Done> map_program_memory(Emulator& emulator, uint32_t first, uint64_t end);

bool write_memory(Emulator& emulator, uint32_t address, const void* bytes, size_t size);
bool read_memory(Emulator& emulator, uint32_t address, void* bytes, size_t size);
bool write_word(Emulator& emulator, uint32_t address, uint32_t value);
uint32_t read_word(Emulator& emulator, uint32_t address);
uint32_t read_register(Emulator& emulator, int reg);
void write_register(Emulator& emulator, int reg, uint32_t value);

// r0 and r1 the arguments, sp the top of a fresh stack, lr the stop address.
void prepare_call(Emulator& emulator, uint32_t r0, uint32_t r1);

// Runs from start (bit 0 selects Thumb state) until the program counter reaches until, a fault,
// or max_instructions executed; the count is exact.
RunOutcome run_until(Emulator& emulator, uint32_t start, uint32_t until, uint64_t max_instructions);

// Sends the program's SVC and BKPT instructions to the handler, counting time for it from the
// entry point at entry_address (bit 0 ignored).
void set_service_handler(Emulator& emulator, ServiceHandler handler, uint32_t entry_address);

// Has the next runs note every instruction of the block [address, address + size), so that a
// memory fault in it is placed at its instruction. Costs an instruction hook in that block only.
bool watch_block(Emulator& emulator, uint64_t address, uint32_t size);

// Has the next run note, for every block, its runs, where the run went on after it and, for a
// block at a function's entry, the entries into the function. Costs a few additions a block.
void watch_coverage(Emulator& emulator, const FunctionStarts& functions, uint32_t code_base);

// The blocks that ran under watch_coverage, by address and length; end_pc is where the run
// stopped, after its last block, when it reached the stop address.
std::vector<RanBlock> ran_blocks(Emulator& emulator, std::optional<uint32_t> end_pc);

// "read from unmapped memory" and the like.
const char* fault_kind_text(FaultKind kind);
