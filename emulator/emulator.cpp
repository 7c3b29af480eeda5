/*
 * Wraps a Unicorn ARM engine that runs program code under an instruction limit and reports how
 * each run ended. open_emulator maps the stack and a stop page, then installs block,
 * invalid-memory and interrupt hooks that all write into the one RunTally the Emulator owns.
 * run_until resets that tally's RunSeen, starts the engine and turns what the hooks recorded into
 * a RunOutcome. set_observers adds code and memory hooks for observers and retires the old hooks
 * instead of freeing them. The handler given to set_service_handler answers SVC and BKPT
 * exceptions.
 */
#include "emulator.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>

#include "arm_instructions.h"
#include "formatted.h"
#include "little_endian.h"
#include "zelk_traps.h"

namespace {

// Both masks rely on EMULATOR_PAGE being a power of two. round_up works in 64 bits, so an end near
// 4 GiB does not wrap.
uint32_t round_down(uint32_t value) { return value & ~(EMULATOR_PAGE - 1); }
uint64_t round_up(uint64_t value) { return (value + EMULATOR_PAGE - 1) & ~uint64_t(EMULATOR_PAGE - 1); }

// The instructions in [address, end) of code in the given state.
uint32_t instructions_between(uc_engine* uc, uint64_t address, uint64_t end, bool thumb) {
  // Every ARM instruction is four bytes, so the count is a division. Thumb code is walked halfword
  // by halfword, and an unreadable halfword ends the count early.
  if (!thumb) return static_cast<uint32_t>((end - address) / 4);
  uint32_t count = 0;
  while (address < end) {
    uint16_t halfword = 0;
    if (uc_mem_read(uc, address, &halfword, 2) != UC_ERR_OK) break;
    address += is_wide_thumb(halfword) ? 4 : 2;
    ++count;
  }
  return count;
}

// Bit 5 of CPSR is the T bit.
bool in_thumb_state(uc_engine* uc) {
  uint32_t cpsr = 0;
  uc_reg_read(uc, UC_ARM_REG_CPSR, &cpsr);
  return (cpsr & 0x20) != 0;
}

// Counts a block's instructions as it starts; a block that would pass the limit does not start.
// The size of a block in instructions is worked out once per block (address and length).
void count_block(uc_engine* uc, uint64_t address, uint32_t size, void* user) {
  RunTally* tally = static_cast<RunTally*>(user);
  // The address fills the high 32 bits and the size the low ones, so each (address, length) pair
  // has its own key: 0x8000 with 12 bytes gives 0x000080000000000C.
  uint64_t key = (address << 32) ^ size;
  auto [known, fresh] = tally->block_instructions.try_emplace(key);
  if (fresh) {
    known->second.instructions = instructions_between(uc, address, address + size, in_thumb_state(uc));
    // The index is the order in which blocks are first seen, starting at 0.
    known->second.index = static_cast<uint32_t>(tally->block_instructions.size() - 1);
  }
  uint32_t count = known->second.instructions;
  // When the every-instruction hook is installed, that hook enforces the limit exactly, so this
  // check is skipped. Example: with limit 100, 95 instructions seen and an 8-instruction block,
  // the block does not start, and run_until runs the remaining 5.
  if (!tally->every_instruction_hook && tally->seen.instructions + count > tally->limit) {
    tally->seen.limit_reached = true;
    uc_emu_stop(uc);
    return;
  }
  // Only the first block that starts at entry_address sets instructions_at_entry, which
  // decode_service_call counts from.
  if (!tally->seen.entered && address == tally->entry_address) {
    tally->seen.entered = true;
    tally->seen.instructions_at_entry = tally->seen.instructions;
  }
  // run_until uses this to recount a block that was cut short by a fault or a pause.
  tally->seen.instructions_before_block = tally->seen.instructions;
  tally->seen.instructions += count;
  tally->seen.block_address = address;
  tally->seen.block_size = size;
  if (!tally->block_observers.empty()) {
    const RunCpu cpu{uc, tally};
    const BlockStart block{address, size, count, known->second.index};
    for (const RunObserver* observer : tally->block_observers) observer->block(cpu, block);
  }
}

// Hooked by watch_block over its range only. It records the pc so that catch_memory_fault can
// place a fault at its instruction.
void note_instruction(uc_engine*, uint64_t address, uint32_t, void* user) {
  static_cast<RunTally*>(user)->last_watched_pc = static_cast<uint32_t>(address);
}

// Before every instruction, for observers that watch each one (and to place a fault at its
// instruction, as watch_block does), or before the instruction at one address.
void every_instruction(uc_engine* uc, uint64_t address, uint32_t, void* user) {
  ObserverHook& hook = *static_cast<ObserverHook*>(user);
  if (hook.retired) return;
  RunSeen& seen = hook.tally->seen;
  // started counts the instructions begun. When it equals the limit, the run stops before
  // executing this one; a limit of 0 stops before the first instruction.
  if (seen.started == hook.tally->limit) {
    seen.limit_reached = true;
    uc_emu_stop(uc);  // before this instruction
    return;
  }
  ++seen.started;
  hook.tally->last_watched_pc = static_cast<uint32_t>(address);
  const RunCpu cpu{uc, hook.tally};
  for (const RunObserver& observer : hook.tally->observers)
    if (observer.every_instruction && observer.code) observer.code(cpu, static_cast<uint32_t>(address));
}

// Hooked at a single address for each of an observer's code_at addresses.
void instruction_at(uc_engine* uc, uint64_t address, uint32_t, void* user) {
  ObserverHook& hook = *static_cast<ObserverHook*>(user);
  if (hook.retired) return;
  hook.observer->code({uc, hook.tally}, static_cast<uint32_t>(address));
}

// A load or store as observers see it, with the pc of its instruction: Unicorn does not bring pc
// up to date for a memory hook, so only an instruction hook notes it; without one, the pc is the
// start of the block.
bool on_memory(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
  ObserverHook& hook = *static_cast<ObserverHook*>(user);
  // A retired hook still returns true, so the access goes on.
  if (hook.retired) return true;
  const RunTally& tally = *hook.tally;
  const bool exact = tally.every_instruction_hook;
  // A negative size is reported as 0. Without the every-instruction hook the pc is only the block
  // start, and exact is false.
  const MemoryAccess access{static_cast<uint32_t>(address), static_cast<uint32_t>(std::max(size, 0)),
                            exact ? tally.last_watched_pc : static_cast<uint32_t>(tally.seen.block_address), exact};
  const RunCpu cpu{uc, hook.tally};
  for (const RunObserver& observer : hook.tally->observers) {
    if (type == UC_MEM_WRITE && observer.store) observer.store(cpu, access);
    if (type == UC_MEM_READ && observer.load) observer.load(cpu, access);
  }
  return true;
}

// Returning false makes Unicorn stop the run with an error. fault_pc starts as the pc register and
// is replaced by last_watched_pc when an instruction hook is tracking instructions.
bool catch_memory_fault(uc_engine* uc, uc_mem_type type, uint64_t address, int, int64_t, void* user) {
  RunTally* tally = static_cast<RunTally*>(user);
  // An observer that ended the run in this block keeps its verdict; the block runs on to its end.
  if (tally->seen.fault == FaultKind::observer) return false;
  switch (type) {
    case UC_MEM_READ_UNMAPPED: tally->seen.fault = FaultKind::read_unmapped; break;
    case UC_MEM_WRITE_UNMAPPED: tally->seen.fault = FaultKind::write_unmapped; break;
    case UC_MEM_FETCH_UNMAPPED: tally->seen.fault = FaultKind::fetch_unmapped; break;
    case UC_MEM_READ_PROT: tally->seen.fault = FaultKind::read_protected; break;
    case UC_MEM_WRITE_PROT: tally->seen.fault = FaultKind::write_protected; break;
    case UC_MEM_FETCH_PROT: tally->seen.fault = FaultKind::fetch_protected; break;
    default: tally->seen.fault = FaultKind::other; break;
  }
  tally->seen.fault_address = static_cast<uint32_t>(address);
  tally->seen.has_fault_address = true;
  uc_reg_read(uc, UC_ARM_REG_PC, &tally->seen.fault_pc);
  tally->seen.fault_pc_exact = tally->watching;
  if (tally->watching) tally->seen.fault_pc = tally->last_watched_pc;
  // A fetch faults at the address it fetches from.
  if (type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT) {
    tally->seen.fault_pc = static_cast<uint32_t>(address);
    tally->seen.fault_pc_exact = true;
  }
  return false;  // stops the run
}

// The SVC (exception 2: pc is past it) or BKPT (exception 7: pc is at it) that raised the
// exception, with its immediate.
ServiceCall decode_service_call(uc_engine* uc, uint32_t number, const RunSeen& seen) {
  ServiceCall call;
  call.bkpt = number == 7;
  call.thumb = in_thumb_state(uc);
  uint32_t pc = 0;
  uc_reg_read(uc, UC_ARM_REG_PC, &pc);
  // Example: a Thumb SVC at 0x1000 leaves pc at 0x1002, which gives 0x1000. A BKPT keeps pc as it
  // is.
  call.pc = call.bkpt ? pc : pc - (call.thumb ? 2 : 4);
  uint8_t b[4] = {0, 0, 0, 0};
  // The buffer starts zeroed, so a Thumb halfword loads with zero upper bytes, and a failed read
  // gives immediate 0.
  uc_mem_read(uc, call.pc, b, call.thumb ? 2 : 4);
  uint32_t word = load_le32(b);
  if (call.thumb) call.immediate = word & 0xFF;                                   // SVC and BKPT: imm8
  else if (call.bkpt) call.immediate = arm_imm12_imm4(word);
  else call.immediate = word & 0xFFFFFF;                                         // imm24
  // If the entry was never reached, the count runs from 0. The min keeps the subtraction from
  // going below zero.
  uint64_t at_entry = seen.entered ? seen.instructions_at_entry : 0;
  call.instructions_since_entry = seen.instructions - std::min(at_entry, seen.instructions);
  return call;
}

// An exception nothing on the module's side handles stops the run, unless the service handler
// answers the SVC or BKPT that raised it.
void catch_exception(uc_engine* uc, uint32_t number, void* user) {
  RunTally* tally = static_cast<RunTally*>(user);
  // Only exception 2 (SVC) and exception 7 (BKPT) go to the handler, and only when one is set.
  // Other actions fall through to the fault below.
  if ((number == 2 || number == 7) && tally->service) {
    ServiceCall call = decode_service_call(uc, number, tally->seen);
    ServiceAnswer answer = tally->service(RunCpu{uc, tally}, call);
    if (answer.action == ServiceAction::resume) {
      // A BKPT leaves pc at itself: the program goes on after it, in its state.
      if (call.bkpt) {
        // Example: a Thumb BKPT at 0x2000 resumes at 0x2003, with bit 0 keeping Thumb state. An
        // ARM BKPT at 0x2000 resumes at 0x2004.
        uint32_t next = (call.pc + (call.thumb ? 2 : 4)) | (call.thumb ? 1 : 0);
        uc_reg_write(uc, UC_ARM_REG_PC, &next);
      }
      return;
    }
    if (answer.action == ServiceAction::stop) {
      tally->seen.ended = true;
      tally->seen.end = answer.end;
      uc_emu_stop(uc);
      return;
    }
  }
  // A verdict from end_run, given earlier in this block, is kept instead of being replaced by the
  // exception.
  if (tally->seen.fault == FaultKind::observer) {
    uc_emu_stop(uc);
    return;
  }
  // Exception 1 is the undefined instruction; any other number counts as a plain exception.
  tally->seen.fault = number == 1 ? FaultKind::undefined_instruction : FaultKind::exception;
  tally->seen.exception_number = number;
  uc_emu_stop(uc);
}

// Used only when uc_emu_start fails and no hook has recorded a fault.
FaultKind fault_of_error(uc_err err) {
  switch (err) {
    case UC_ERR_READ_UNMAPPED: return FaultKind::read_unmapped;
    case UC_ERR_WRITE_UNMAPPED: return FaultKind::write_unmapped;
    case UC_ERR_FETCH_UNMAPPED: return FaultKind::fetch_unmapped;
    case UC_ERR_READ_PROT: return FaultKind::read_protected;
    case UC_ERR_WRITE_PROT: return FaultKind::write_protected;
    case UC_ERR_FETCH_PROT: return FaultKind::fetch_protected;
    case UC_ERR_READ_UNALIGNED:
    case UC_ERR_WRITE_UNALIGNED:
    case UC_ERR_FETCH_UNALIGNED: return FaultKind::unaligned;
    case UC_ERR_INSN_INVALID: return FaultKind::undefined_instruction;
    case UC_ERR_EXCEPTION: return FaultKind::exception;
    default: return FaultKind::other;
  }
}

// An undefined instruction that ends the program on purpose: the runtime's exit and abort, or
// the compiler's own trap.
void classify_trap(uc_engine* uc, RunOutcome& outcome) {
  // Only an undefined-instruction fault is looked at. The instruction is read at outcome.pc, in
  // the state the run stopped in.
  if (outcome.stop != StopKind::fault || outcome.fault != FaultKind::undefined_instruction) return;
  uint8_t b[4] = {0, 0, 0, 0};
  if (uc_mem_read(uc, outcome.pc, b, outcome.thumb ? 2 : 4) != UC_ERR_OK) return;
  uint32_t word = load_le32(b);
  std::optional<uint32_t> immediate;
  if (outcome.thumb && (word & 0xFF00) == 0xDE00) immediate = word & 0xFF;                      // udf #imm8
  else if (!outcome.thumb && (word & 0xFFF000F0) == 0xE7F000F0) immediate = arm_imm12_imm4(word);  // udf #imm16
  if (!immediate) return;
  // An exit trap ends the run with r0 as its status. An abort trap ends it with 0.
  if (*immediate == ZELK_TRAP_EXIT || *immediate == ZELK_TRAP_ABORT) {
    uint32_t r0 = 0;
    uc_reg_read(uc, UC_ARM_REG_R0, &r0);
    outcome.stop = StopKind::ended;
    outcome.fault = FaultKind::none;
    outcome.end = *immediate == ZELK_TRAP_EXIT ? ProgramEnd{EndKind::exit, r0} : ProgramEnd{EndKind::abort, 0};
  } else if (*immediate == (outcome.thumb ? 0xFFu : 0u)) {
    outcome.own_trap = true;
  }
}

}  // namespace

// These RunCpu helpers are the observers' and the service handler's access to the engine. A failed
// register read gives 0.
uint32_t cpu_register(const RunCpu& cpu, int reg) {
  uint32_t value = 0;
  uc_reg_read(cpu.uc, reg, &value);
  return value;
}

void set_cpu_register(const RunCpu& cpu, int reg, uint32_t value) { uc_reg_write(cpu.uc, reg, &value); }

bool cpu_read(const RunCpu& cpu, uint32_t address, void* bytes, size_t size) {
  return uc_mem_read(cpu.uc, address, bytes, size) == UC_ERR_OK;
}

// run_until sees `paused` and reports StopKind::paused instead of a fault.
void pause_run(const RunCpu& cpu) {
  cpu.tally->seen.paused = true;
  uc_emu_stop(cpu.uc);
}

// The first verdict wins: once any fault has been recorded, later calls do nothing.
void end_run(const RunCpu& cpu, std::string message, uint32_t pc, std::optional<uint32_t> address, bool pc_exact) {
  RunSeen& seen = cpu.tally->seen;
  if (seen.fault != FaultKind::none) return;
  seen.fault = FaultKind::observer;
  seen.verdict = std::move(message);
  seen.fault_pc = pc;
  seen.fault_pc_exact = pc_exact;
  seen.has_fault_address = address.has_value();
  seen.fault_address = address.value_or(0);
  uc_emu_stop(cpu.uc);
}

namespace {

// The observers' view of an access the host makes for the program.
void notify_host_access(const RunCpu& cpu, uint32_t address, size_t size, bool store) {
  const RunTally& tally = *cpu.tally;
  const bool exact = tally.every_instruction_hook;
  const MemoryAccess access{address, static_cast<uint32_t>(size),
                            exact ? tally.last_watched_pc : static_cast<uint32_t>(tally.seen.block_address), exact, true};
  for (const RunObserver& observer : cpu.tally->observers) {
    if (store && observer.store) observer.store(cpu, access);
    if (!store && observer.load) observer.load(cpu, access);
  }
}

}  // namespace

// A zero-length access succeeds without touching memory or observers. Observers hear only of an
// access that succeeded.
bool host_read(const RunCpu& cpu, uint32_t address, void* bytes, size_t size) {
  if (size == 0) return true;
  if (uc_mem_read(cpu.uc, address, bytes, size) != UC_ERR_OK) return false;
  notify_host_access(cpu, address, size, false);
  return true;
}

bool host_write(const RunCpu& cpu, uint32_t address, const void* bytes, size_t size) {
  if (size == 0) return true;
  if (uc_mem_write(cpu.uc, address, bytes, size) != UC_ERR_OK) return false;
  notify_host_access(cpu, address, size, true);
  return true;
}

StepResult<Emulator> open_emulator(CpuModel cpu, uint32_t stack_size) {
  Emulator emulator;
  emulator.stack_size = stack_size;
  uc_engine* uc = nullptr;
  // The engine opens in ARM mode. Thumb code is entered by setting bit 0 of the start address, as
  // run_until does.
  uc_err err = uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc);
  if (err != UC_ERR_OK) return fault<Emulator>(std::string("cannot start the ARM emulator: ") + uc_strerror(err));
  // The tally lives on the heap, so the pointer handed to every hook stays valid when the Emulator
  // is moved.
  emulator.engine.reset(uc);
  emulator.tally = std::make_unique<RunTally>();
  // ARM926EJ-S is an ARMv5TE core; Cortex-A8 an ARMv7-A one.
  int model = cpu == CpuModel::armv5te ? UC_CPU_ARM_926 : UC_CPU_ARM_CORTEX_A8;
  uc_hook hook;
  // The chain stops at the first failing step, and err names that step's error. A hook range from
  // 1 to 0 covers every address.
  if ((err = uc_ctl_set_cpu_model(uc, model)) != UC_ERR_OK ||
      (err = uc_mem_map(uc, stack_base(stack_size), stack_size, UC_PROT_READ | UC_PROT_WRITE)) != UC_ERR_OK ||
      (err = uc_mem_map(uc, STOP_ADDRESS, EMULATOR_PAGE, UC_PROT_ALL)) != UC_ERR_OK ||
      (err = uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(count_block),
                         emulator.tally.get(), 1, 0)) != UC_ERR_OK ||
      (err = uc_hook_add(uc, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(catch_memory_fault),
                         emulator.tally.get(), 1, 0)) != UC_ERR_OK ||
      (err = uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(catch_exception),
                         emulator.tally.get(), 1, 0)) != UC_ERR_OK)
    return fault<Emulator>(std::string("cannot set up the ARM emulator: ") + uc_strerror(err));
  return {std::move(emulator), ""};
}

StepResult<Done> map_program_memory(Emulator& emulator, uint32_t first, uint64_t end) {
  // The mapping runs from the page holding `first` to the page end past end + SPARE_BYTES. It is
  // refused when that end passes address_limit(stack_size); the message shows the unrounded end.
  uint64_t map_end = round_up(end + SPARE_BYTES);
  const uint32_t limit = address_limit(emulator.stack_size);
  if (map_end > limit) {
    return fault<Done>(formatted("the program would reach 0x%08llx, above the limit 0x%08x",
                                 static_cast<unsigned long long>(end), limit));
  }
  uint32_t start = round_down(first);
  uc_err err = uc_mem_map(emulator.engine.get(), start, size_t(map_end - start), UC_PROT_ALL);
  if (err != UC_ERR_OK) return fault<Done>(std::string("cannot map program memory: ") + uc_strerror(err));
  return {};
}

// Unlike host_write, this write is not reported to observers.
bool write_memory(Emulator& emulator, uint32_t address, const void* bytes, size_t size) {
  return size == 0 || uc_mem_write(emulator.engine.get(), address, bytes, size) == UC_ERR_OK;
}

bool host_write(Emulator& emulator, uint32_t address, const void* bytes, size_t size) {
  return host_write(RunCpu{emulator.engine.get(), emulator.tally.get()}, address, bytes, size);
}

bool read_memory(Emulator& emulator, uint32_t address, void* bytes, size_t size) {
  return uc_mem_read(emulator.engine.get(), address, bytes, size) == UC_ERR_OK;
}

bool write_word(Emulator& emulator, uint32_t address, uint32_t value) {
  unsigned char bytes[4];
  store_le32(bytes, value);
  return write_memory(emulator, address, bytes, 4);
}

// An unreadable word reads as 0.
uint32_t read_word(Emulator& emulator, uint32_t address) {
  unsigned char bytes[4] = {0, 0, 0, 0};
  read_memory(emulator, address, bytes, 4);
  return load_le32(bytes);
}

uint32_t read_register(Emulator& emulator, int reg) {
  uint32_t value = 0;
  uc_reg_read(emulator.engine.get(), reg, &value);
  return value;
}

void write_register(Emulator& emulator, int reg, uint32_t value) {
  uc_reg_write(emulator.engine.get(), reg, &value);
}

// With LR at STOP_ADDRESS, which open_emulator mapped, the called function's return jumps there. A
// run given that address as `until` then ends.
void prepare_call(Emulator& emulator, uint32_t r0, uint32_t r1) {
  write_register(emulator, UC_ARM_REG_R0, r0);
  write_register(emulator, UC_ARM_REG_R1, r1);
  write_register(emulator, UC_ARM_REG_SP, STACK_TOP);
  write_register(emulator, UC_ARM_REG_LR, STOP_ADDRESS);
}

RunOutcome run_until(Emulator& emulator, uint32_t start, uint32_t until, uint64_t max_instructions) {
  uc_engine* uc = emulator.engine.get();
  RunTally& tally = *emulator.tally;
  // Each run starts from a fresh RunSeen; the block-size cache and the hooks stay.
  tally.seen = RunSeen{};
  tally.limit = max_instructions;
  RunSeen& seen = tally.seen;

  uc_err err = uc_emu_start(uc, start, until, 0, 0);
  // The stop counts as reaching the limit only when no fault, end or pause explains it.
  const bool stopped_at_limit =
      err == UC_ERR_OK && seen.fault == FaultKind::none && !seen.ended && !seen.paused && seen.limit_reached;
  if (stopped_at_limit && tally.every_instruction_hook) {
    seen.instructions = max_instructions;  // exactly: the hook stopped before the next instruction
  } else if (stopped_at_limit) {
    // The block that would pass the limit did not start; its first instructions up to the limit
    // run under Unicorn's own count, which only this short stretch pays for.
    uint64_t remaining = max_instructions - seen.instructions;
    if (remaining > 0) {
      uint32_t pc = read_register(emulator, UC_ARM_REG_PC);
      tally.limit = std::numeric_limits<uint64_t>::max();
      // The stretch lies within the one block at pc, which was translated without a count of
      // its own: it is translated anew. (Flushing every block costs seconds of system time.)
      uc_ctl_remove_cache(uc, pc, uint64_t(pc) + 1);
      // pc is given bit 0 in Thumb state, so the run resumes in the same state.
      err = uc_emu_start(uc, pc | (in_thumb_state(uc) ? 1 : 0), until, 0, remaining);
      // If that stretch stopped without a fault, end, pause or reaching `until`, it used its whole
      // count, and the total is exactly the limit.
      if (err == UC_ERR_OK && seen.fault == FaultKind::none && !seen.ended && !seen.paused &&
          read_register(emulator, UC_ARM_REG_PC) != until)
        seen.instructions = max_instructions;
    }
  }

  RunOutcome outcome;
  outcome.pc = read_register(emulator, UC_ARM_REG_PC);
  outcome.thumb = in_thumb_state(uc);
  if (err != UC_ERR_OK || seen.fault != FaultKind::none) {
    outcome.stop = StopKind::fault;
    // A fault recorded by a hook takes precedence over the error code uc_emu_start returned.
    outcome.fault = seen.fault != FaultKind::none ? seen.fault : fault_of_error(err);
    outcome.fault_address = seen.fault_address;
    outcome.has_fault_address = seen.has_fault_address;
    outcome.exception_number = seen.exception_number;
    if (err != UC_ERR_OK) outcome.error = uc_strerror(err);
    // A supervisor call leaves pc past itself, at its return address.
    if (seen.fault == FaultKind::exception && seen.exception_number == 2)
      outcome.pc -= outcome.thumb ? 2 : 4;
    if (seen.fault == FaultKind::observer) {
      outcome.pc = seen.fault_pc;
      outcome.message = seen.verdict;
    }
    // When a fault address is known, the pc becomes the one the fault hook or end_run chose.
    if (seen.has_fault_address) {
      outcome.pc = seen.fault_pc;
      outcome.pc_exact = seen.fault_pc_exact;
      outcome.fault_block_address = seen.block_address;
      outcome.fault_block_size = seen.block_size;
    }
  } else if (seen.paused) {
    outcome.stop = StopKind::paused;
  } else if (seen.ended) {
    outcome.stop = StopKind::ended;
    outcome.end = seen.end;
  } else if (outcome.pc != until) {
    // If pc reached `until` and nothing else happened, the outcome keeps its default stop.
    outcome.stop = seen.instructions >= max_instructions ? StopKind::instruction_limit : StopKind::halted;
  }
  // The block of the faulting instruction, or of the one a pause stopped before, was counted
  // whole as it started.
  if ((outcome.stop == StopKind::fault || outcome.stop == StopKind::paused) && seen.block_address != NO_BLOCK &&
      outcome.pc >= seen.block_address && outcome.pc < seen.block_address + seen.block_size)
    seen.instructions = seen.instructions_before_block +
                        instructions_between(uc, seen.block_address, outcome.pc, outcome.thumb);
  outcome.instructions = seen.instructions;
  // Done last, since it may turn an undefined-instruction fault into an ended run.
  classify_trap(uc, outcome);
  return outcome;
}

void set_service_handler(Emulator& emulator, ServiceHandler handler, uint32_t entry_address) {
  emulator.tally->service = std::move(handler);
  // Bit 0 is cleared because count_block compares this with block addresses, which do not carry
  // the Thumb bit.
  emulator.tally->entry_address = entry_address & ~1u;
}

bool watch_block(Emulator& emulator, uint64_t address, uint32_t size) {
  uc_hook hook;
  // The hook covers address to address + size - 1 inclusive. Setting `watching` makes
  // catch_memory_fault use last_watched_pc. This hook's handle is not kept, so set_observers never
  // removes it.
  emulator.tally->watching = true;
  return uc_hook_add(emulator.engine.get(), &hook, UC_HOOK_CODE, reinterpret_cast<void*>(note_instruction),
                     emulator.tally.get(), address, address + size - 1) == UC_ERR_OK;
}

StepResult<Done> set_observers(Emulator& emulator, std::vector<RunObserver> observers) {
  uc_engine* uc = emulator.engine.get();
  RunTally& tally = *emulator.tally;
  // Blocks translated with the hooks being replaced may still call them: their data stays, retired,
  // as long as the emulator. (Translating every block anew instead cost 2.8 s in the emulator's
  // tests.)
  for (std::unique_ptr<ObserverHook>& hook : tally.hooks) {
    uc_hook_del(uc, hook->handle);
    hook->retired = true;
    tally.retired_hooks.push_back(std::move(hook));
  }
  tally.hooks.clear();
  tally.block_observers.clear();
  // block_observers holds pointers into this vector, so the vector must not change until the next
  // call.
  tally.observers = std::move(observers);
  bool every = false, loads = false, stores = false;
  for (const RunObserver& observer : tally.observers) {
    if (observer.block) tally.block_observers.push_back(&observer);
    // An observer that wants exact_pc forces the every-instruction hook, even without code of its
    // own.
    every = every || (observer.code && observer.every_instruction) || observer.exact_pc;
    loads = loads || bool(observer.load);
    stores = stores || bool(observer.store);
  }
  auto add = [&](int kind, void* callback, const RunObserver* observer, uint64_t begin, uint64_t end) {
    // Each ObserverHook has its own heap allocation, so its address, given to Unicorn as user
    // data, stays fixed as `hooks` grows.
    tally.hooks.push_back(std::make_unique<ObserverHook>(ObserverHook{&tally, observer}));
    ObserverHook& hook = *tally.hooks.back();
    return uc_hook_add(uc, &hook.handle, kind, callback, &hook, begin, end) == UC_ERR_OK;
  };
  bool added = true;
  tally.every_instruction_hook = every;
  // From 1 to 0: every address.
  if (every) {
    tally.watching = true;
    added = add(UC_HOOK_CODE, reinterpret_cast<void*>(every_instruction), nullptr, 1, 0);
  }
  for (const RunObserver& observer : tally.observers)
    if (observer.code && !observer.every_instruction)
      for (uint32_t address : observer.code_at)
        added = added && add(UC_HOOK_CODE, reinterpret_cast<void*>(instruction_at), &observer, address, address);
  if (loads) added = added && add(UC_HOOK_MEM_READ, reinterpret_cast<void*>(on_memory), nullptr, 1, 0);
  if (stores) added = added && add(UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(on_memory), nullptr, 1, 0);
  if (!added) return fault<Done>("cannot set up the ARM emulator's hooks for the run's observers");
  return {};
}

void start_observers(Emulator& emulator) {
  const RunCpu cpu{emulator.engine.get(), emulator.tally.get()};
  for (const RunObserver& observer : emulator.tally->observers)
    if (observer.start) observer.start(cpu);
}

// Lines come back in observer order, each observer's lines in the order it returned them.
std::vector<std::string> end_observers(Emulator& emulator, const RunOutcome& outcome) {
  std::vector<std::string> lines;
  for (const RunObserver& observer : emulator.tally->observers)
    if (observer.end)
      for (std::string& line : observer.end(outcome)) lines.push_back(std::move(line));
  return lines;
}

bool in_thumb_state(Emulator& emulator) { return in_thumb_state(emulator.engine.get()); }

const char* fault_kind_text(FaultKind kind) {
  switch (kind) {
    case FaultKind::none: return "no fault";
    case FaultKind::read_unmapped: return "read from unmapped memory";
    case FaultKind::write_unmapped: return "write to unmapped memory";
    case FaultKind::fetch_unmapped: return "instruction fetch from unmapped memory";
    case FaultKind::read_protected: return "read from protected memory";
    case FaultKind::write_protected: return "write to protected memory";
    case FaultKind::fetch_protected: return "instruction fetch from protected memory";
    case FaultKind::unaligned: return "unaligned access";
    case FaultKind::undefined_instruction: return "undefined instruction";
    case FaultKind::exception: return "exception";
    case FaultKind::observer: return "stopped by an observer";
    case FaultKind::other: return "emulator error";
  }
  return "emulator error";
}

// So ARMv6 and every later architecture run on the Cortex-A8 model.
CpuModel core_for_cpu_arch(uint32_t cpu_arch) {
  // 5 is ARMv5TEJ, 6 ARMv6.
  return cpu_arch <= 5 ? CpuModel::armv5te : CpuModel::armv7a;
}
