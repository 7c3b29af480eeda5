// The emulated ARM CPU (Unicorn): a fixed memory layout, a call set up the way the handset
// platform makes one, and runs that count every instruction executed and stop at a limit or at
// the first fault, with what a user needs to know about the fault. How a run ended is decided
// here, in run_until, and nowhere else. A run's observers (coverage, the gdb server) hand their
// functions to the emulator, which is the one place that installs Unicorn's hooks for them.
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
  fault,              // memory fault, undefined instruction, exception or an observer's verdict
  halted,             // the core waits for an interrupt, which nothing will send
  ended,              // the program ended itself: a service call or the runtime's trap (exit, abort)
  paused,             // an observer paused the run (gdb); it can go on from pc
};

// How a program ended itself.
enum class EndKind { none, exit, abort, other };
struct ProgramEnd {
  EndKind kind = EndKind::none;
  uint32_t value = 0;  // the exit status; for other, the reason code of the stop
  bool operator==(const ProgramEnd&) const = default;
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
  observer,   // an observer ended the run with its own message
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
  ProgramEnd end;          // how the program ended itself, when stop is ended
  bool own_trap = false;   // the undefined instruction is the compiler's trap (udf #0, Thumb udf #255)
  std::string message;     // an observer's own words, for FaultKind::observer
};

// A block as the hooks know it: its instructions, worked out once, and its number among the
// blocks of the emulator, from 0, by which an observer keeps its own table of blocks.
struct BlockTally {
  uint32_t instructions = 0;
  uint32_t index = 0;
};

constexpr uint64_t NO_BLOCK = std::numeric_limits<uint64_t>::max();

// What the hooks see during one run; every run starts from a fresh one.
struct RunSeen {
  uint64_t instructions = 0;  // of every block that started
  uint64_t started = 0;       // instructions the every-instruction hook saw start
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
  ProgramEnd end;      // and how
  bool paused = false;  // an observer paused the run
  std::string verdict;  // an observer ended the run with this message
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
struct ServiceAnswer {
  ServiceAction action = ServiceAction::resume;
  ProgramEnd end;  // when the action is stop
};

struct RunTally;

// The CPU as an observer's function sees it while the run stands at its hook.
struct RunCpu {
  uc_engine* uc;
  RunTally* tally;
};

// Answers the program's SVC and BKPT instructions; it reads and writes registers through the
// engine, and memory with host_read and host_write.
using ServiceHandler = std::function<ServiceAnswer(const RunCpu&, const ServiceCall&)>;

uint32_t cpu_register(const RunCpu& cpu, int reg);
bool cpu_read(const RunCpu& cpu, uint32_t address, void* bytes, size_t size);
// Sets a register other than pc, as the program sees it from its next instruction on.
void set_cpu_register(const RunCpu& cpu, int reg, uint32_t value);
// Stops the run before the next instruction; run_until returns StopKind::paused, and a later run
// from pc goes on. (Unicorn finishes a Thumb-2 IT block before it stops.)
void pause_run(const RunCpu& cpu);
// Ends the run as a fault of kind observer with the observer's own message, at the instruction at
// pc (or in the block that starts there, when the pc is not exact), and with the memory address
// involved when there is one.
void end_run(const RunCpu& cpu, std::string message, uint32_t pc, std::optional<uint32_t> address = std::nullopt,
             bool pc_exact = true);

// Reads and writes the program's memory on its behalf, as a semihosting call or gdb does: the
// observers see each as a load or store by the host. False where memory is not mapped.
bool host_read(const RunCpu& cpu, uint32_t address, void* bytes, size_t size);
bool host_write(const RunCpu& cpu, uint32_t address, const void* bytes, size_t size);

// A block about to run: its run address, length in bytes, instructions and number (BlockTally).
// The registers are read through the RunCpu.
struct BlockStart {
  uint64_t address;
  uint32_t size;
  uint32_t instructions;
  uint32_t index;
};

// A load or a store, with the address of its instruction when pc_exact (an observer asked for
// exact pcs), else of the start of its block; by_host says that a semihosting call or gdb made it
// for the program (pc is then where the program stands).
struct MemoryAccess {
  uint32_t address;
  uint32_t size;
  uint32_t pc;
  bool pc_exact = false;
  bool by_host = false;
};

// One observer of a run: a plain value of the functions it wants called. Each may be empty, and
// the emulator installs a hook kind only when some observer has a function for it, so a run
// without observers pays for none.
struct RunObserver {
  std::function<void(const RunCpu&)> start;  // before the run's first instruction
  std::function<void(const RunCpu&, const BlockStart&)> block;
  // Called before an instruction at one of code_at, or before every instruction.
  std::function<void(const RunCpu&, uint32_t pc)> code;
  std::vector<uint32_t> code_at;
  bool every_instruction = false;
  std::function<void(const RunCpu&, const MemoryAccess&)> load;
  std::function<void(const RunCpu&, const MemoryAccess&)> store;
  // Loads and stores come with the exact pc of their instruction only when some observer asks for
  // it, which costs a hook at every instruction (about 1.5 times the checks' run without it).
  bool exact_pc = false;
  // For the rerun that places what the observer found at an inexact pc: a fresh observer of its
  // kind that asks for exact pcs.
  std::function<RunObserver()> again;
  // Once the run ended: the lines the observer adds to the run's report.
  std::function<std::vector<std::string>(const RunOutcome&)> end;
};

// The user data of a hook installed for observers.
struct ObserverHook {
  RunTally* tally;
  const RunObserver* observer;  // for a hook at one address
  uc_hook handle = 0;
  bool retired = false;  // its observers were replaced: a call that still comes does nothing
};

// What the hooks share with the runs. Kept behind a pointer, since Unicorn holds its address.
struct RunTally {
  uint64_t limit = 0;  // a block that would pass it does not start
  // Instructions per block, by address and length in bytes, kept across runs.
  std::unordered_map<uint64_t, BlockTally> block_instructions;
  // A memory fault leaves the program counter at the start of its block; a second run watches
  // that block instruction by instruction to find the faulting one.
  bool watching = false;
  uint32_t last_watched_pc = 0;
  // An observer's hook runs before every instruction: the limit is then kept there, instruction
  // by instruction (beside such a hook, a stop at a block's start lands an instruction early).
  bool every_instruction_hook = false;
  RunSeen seen;
  // SVC and BKPT go to the service handler when there is one; it may end the run.
  ServiceHandler service;
  uint64_t entry_address = NO_BLOCK;
  // The observers, those with a block function among them, and the hooks installed for them.
  std::vector<RunObserver> observers;
  std::vector<const RunObserver*> block_observers;
  std::vector<std::unique_ptr<ObserverHook>> hooks;
  std::vector<std::unique_ptr<ObserverHook>> retired_hooks;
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
// A write for the program by a debugger: the observers see it as a store by the host.
bool host_write(Emulator& emulator, uint32_t address, const void* bytes, size_t size);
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

// Makes these the run's observers, in place of any before, with exactly the hooks they need.
StepResult<Done> set_observers(Emulator& emulator, std::vector<RunObserver> observers);

// Calls the observers' start functions; and their end functions, with the lines they add.
void start_observers(Emulator& emulator);
std::vector<std::string> end_observers(Emulator& emulator, const RunOutcome& outcome);

// Whether the core is in Thumb state.
bool in_thumb_state(Emulator& emulator);

// "read from unmapped memory" and the like.
const char* fault_kind_text(FaultKind kind);
