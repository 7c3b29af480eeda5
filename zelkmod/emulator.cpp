#include "emulator.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

#include "formatted.h"
#include "little_endian.h"

namespace {

uint32_t round_down(uint32_t value) { return value & ~(EMULATOR_PAGE - 1); }
uint64_t round_up(uint64_t value) { return (value + EMULATOR_PAGE - 1) & ~uint64_t(EMULATOR_PAGE - 1); }

// Thumb-2 instructions whose first halfword starts with 0b11101, 0b11110 or 0b11111 take four
// bytes, all others two.
bool is_wide_thumb(uint16_t halfword) { return (halfword >> 11) >= 0x1D; }

// The instructions in [address, end) of code in the given state.
uint32_t instructions_between(uc_engine* uc, uint64_t address, uint64_t end, bool thumb) {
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

bool in_thumb_state(uc_engine* uc) {
  uint32_t cpsr = 0;
  uc_reg_read(uc, UC_ARM_REG_CPSR, &cpsr);
  return (cpsr & 0x20) != 0;
}

// The function whose entry is at a run address, if any.
const FunctionSpan* function_at(const RunTally& tally, uint64_t address) {
  auto found = tally.function_starts->find(static_cast<uint32_t>(address - tally.code_base));
  return found == tally.function_starts->end() ? nullptr : &found->second;
}

// Where the run went after the block before, and this block's run. A jump back to a function's
// entry from inside it is no entry; a call from inside it (recursion) is, and it leaves the
// return address, the end of the calling block, in lr.
void note_coverage(uc_engine* uc, RunTally& tally, BlockCoverage& block, uint64_t address, uint32_t size) {
  if (BlockCoverage* previous = tally.previous) {
    if (address == tally.previous_end) ++previous->falls_through;
    else ++previous->jumps;
  }
  if (const FunctionSpan* function = block.function) {
    uint64_t from = tally.previous_address - tally.code_base;
    bool from_inside = tally.previous && from >= function->start && from < function->end;
    uint32_t lr = 0;
    if (from_inside) uc_reg_read(uc, UC_ARM_REG_LR, &lr);
    if (!from_inside || (lr & ~1u) == tally.previous_end) ++block.entries;
  }
  ++block.runs;
  tally.previous = &block;
  tally.previous_address = address;
  tally.previous_end = address + size;
}

// Counts a block's instructions as it starts; a block that would pass the limit does not start.
// The size of a block in instructions is worked out once per block (address and length).
void count_block(uc_engine* uc, uint64_t address, uint32_t size, void* user) {
  RunTally* tally = static_cast<RunTally*>(user);
  uint64_t key = (address << 32) ^ size;
  auto [known, fresh] = tally->block_instructions.try_emplace(key);
  if (fresh) {
    known->second.instructions = instructions_between(uc, address, address + size, in_thumb_state(uc));
    if (tally->function_starts) known->second.coverage.function = function_at(*tally, address);
  }
  uint32_t count = known->second.instructions;
  if (tally->seen.instructions + count > tally->limit) {
    tally->seen.limit_reached = true;
    uc_emu_stop(uc);
    return;
  }
  if (!tally->seen.entered && address == tally->entry_address) {
    tally->seen.entered = true;
    tally->seen.instructions_at_entry = tally->seen.instructions;
  }
  if (tally->function_starts) note_coverage(uc, *tally, known->second.coverage, address, size);
  tally->seen.instructions_before_block = tally->seen.instructions;
  tally->seen.instructions += count;
  tally->seen.block_address = address;
  tally->seen.block_size = size;
}

void note_instruction(uc_engine*, uint64_t address, uint32_t, void* user) {
  static_cast<RunTally*>(user)->last_watched_pc = static_cast<uint32_t>(address);
}

bool catch_memory_fault(uc_engine* uc, uc_mem_type type, uint64_t address, int, int64_t, void* user) {
  RunTally* tally = static_cast<RunTally*>(user);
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
  call.pc = call.bkpt ? pc : pc - (call.thumb ? 2 : 4);
  uint8_t b[4] = {0, 0, 0, 0};
  uc_mem_read(uc, call.pc, b, call.thumb ? 2 : 4);
  uint32_t word = load_le32(b);
  if (call.thumb) call.immediate = word & 0xFF;                                   // SVC and BKPT: imm8
  else if (call.bkpt) call.immediate = ((word >> 4) & 0xFFF0) | (word & 0xF);    // imm12:imm4
  else call.immediate = word & 0xFFFFFF;                                         // imm24
  uint64_t at_entry = seen.entered ? seen.instructions_at_entry : 0;
  call.instructions_since_entry = seen.instructions - std::min(at_entry, seen.instructions);
  return call;
}

// An exception nothing on the module's side handles stops the run, unless the service handler
// answers the SVC or BKPT that raised it.
void catch_exception(uc_engine* uc, uint32_t number, void* user) {
  RunTally* tally = static_cast<RunTally*>(user);
  if ((number == 2 || number == 7) && tally->service) {
    ServiceCall call = decode_service_call(uc, number, tally->seen);
    ServiceAction action = tally->service(uc, call);
    if (action == ServiceAction::resume) {
      // A BKPT leaves pc at itself: the program goes on after it, in its state.
      if (call.bkpt) {
        uint32_t next = (call.pc + (call.thumb ? 2 : 4)) | (call.thumb ? 1 : 0);
        uc_reg_write(uc, UC_ARM_REG_PC, &next);
      }
      return;
    }
    if (action == ServiceAction::stop) {
      tally->seen.ended = true;
      uc_emu_stop(uc);
      return;
    }
  }
  tally->seen.fault = number == 1 ? FaultKind::undefined_instruction : FaultKind::exception;
  tally->seen.exception_number = number;
  uc_emu_stop(uc);
}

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

}  // namespace

StepResult<Emulator> open_emulator(CpuModel cpu, uint32_t stack_size) {
  Emulator emulator;
  emulator.stack_size = stack_size;
  uc_engine* uc = nullptr;
  uc_err err = uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc);
  if (err != UC_ERR_OK) return fault<Emulator>(std::string("cannot start the ARM emulator: ") + uc_strerror(err));
  emulator.engine.reset(uc);
  emulator.tally = std::make_unique<RunTally>();
  // ARM926EJ-S is an ARMv5TE core; Cortex-A8 an ARMv7-A one.
  int model = cpu == CpuModel::armv5te ? UC_CPU_ARM_926 : UC_CPU_ARM_CORTEX_A8;
  uc_hook hook;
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

bool write_memory(Emulator& emulator, uint32_t address, const void* bytes, size_t size) {
  return size == 0 || uc_mem_write(emulator.engine.get(), address, bytes, size) == UC_ERR_OK;
}

bool read_memory(Emulator& emulator, uint32_t address, void* bytes, size_t size) {
  return uc_mem_read(emulator.engine.get(), address, bytes, size) == UC_ERR_OK;
}

bool write_word(Emulator& emulator, uint32_t address, uint32_t value) {
  unsigned char bytes[4];
  store_le32(bytes, value);
  return write_memory(emulator, address, bytes, 4);
}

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

void prepare_call(Emulator& emulator, uint32_t r0, uint32_t r1) {
  write_register(emulator, UC_ARM_REG_R0, r0);
  write_register(emulator, UC_ARM_REG_R1, r1);
  write_register(emulator, UC_ARM_REG_SP, STACK_TOP);
  write_register(emulator, UC_ARM_REG_LR, STOP_ADDRESS);
}

RunOutcome run_until(Emulator& emulator, uint32_t start, uint32_t until, uint64_t max_instructions) {
  uc_engine* uc = emulator.engine.get();
  RunTally& tally = *emulator.tally;
  tally.seen = RunSeen{};
  tally.limit = max_instructions;
  RunSeen& seen = tally.seen;

  uc_err err = uc_emu_start(uc, start, until, 0, 0);
  if (err == UC_ERR_OK && seen.fault == FaultKind::none && !seen.ended && seen.limit_reached) {
    // The block that would pass the limit did not start; its first instructions up to the limit
    // run under Unicorn's own count, which only this short stretch pays for.
    uint64_t remaining = max_instructions - seen.instructions;
    if (remaining > 0) {
      uint32_t pc = read_register(emulator, UC_ARM_REG_PC);
      tally.limit = std::numeric_limits<uint64_t>::max();
      // The stretch lies within the one block at pc, which was translated without a count of
      // its own: it is translated anew. (Flushing every block costs seconds of system time.)
      uc_ctl_remove_cache(uc, pc, uint64_t(pc) + 1);
      err = uc_emu_start(uc, pc | (in_thumb_state(uc) ? 1 : 0), until, 0, remaining);
      if (err == UC_ERR_OK && seen.fault == FaultKind::none && !seen.ended &&
          read_register(emulator, UC_ARM_REG_PC) != until)
        seen.instructions = max_instructions;
    }
  }

  RunOutcome outcome;
  outcome.pc = read_register(emulator, UC_ARM_REG_PC);
  outcome.thumb = in_thumb_state(uc);
  if (err != UC_ERR_OK || seen.fault != FaultKind::none) {
    outcome.stop = StopKind::fault;
    outcome.fault = seen.fault != FaultKind::none ? seen.fault : fault_of_error(err);
    outcome.fault_address = seen.fault_address;
    outcome.has_fault_address = seen.has_fault_address;
    outcome.exception_number = seen.exception_number;
    if (err != UC_ERR_OK) outcome.error = uc_strerror(err);
    // A supervisor call leaves pc past itself, at its return address.
    if (seen.fault == FaultKind::exception && seen.exception_number == 2)
      outcome.pc -= outcome.thumb ? 2 : 4;
    if (seen.has_fault_address) {
      outcome.pc = seen.fault_pc;
      outcome.pc_exact = seen.fault_pc_exact;
      outcome.fault_block_address = seen.block_address;
      outcome.fault_block_size = seen.block_size;
    }
    // The block of the faulting instruction was counted whole as it started.
    if (seen.block_address != NO_BLOCK && outcome.pc >= seen.block_address &&
        outcome.pc < seen.block_address + seen.block_size)
      seen.instructions = seen.instructions_before_block +
                           instructions_between(uc, seen.block_address, outcome.pc, outcome.thumb);
  } else if (seen.ended) {
    outcome.stop = StopKind::ended;
  } else if (outcome.pc != until) {
    outcome.stop = seen.instructions >= max_instructions ? StopKind::instruction_limit : StopKind::halted;
  }
  outcome.instructions = seen.instructions;
  return outcome;
}

void set_service_handler(Emulator& emulator, ServiceHandler handler, uint32_t entry_address) {
  emulator.tally->service = std::move(handler);
  emulator.tally->entry_address = entry_address & ~1u;
}

bool watch_block(Emulator& emulator, uint64_t address, uint32_t size) {
  uc_hook hook;
  emulator.tally->watching = true;
  return uc_hook_add(emulator.engine.get(), &hook, UC_HOOK_CODE, reinterpret_cast<void*>(note_instruction),
                     emulator.tally.get(), address, address + size - 1) == UC_ERR_OK;
}

void watch_coverage(Emulator& emulator, const FunctionStarts& functions, uint32_t code_base) {
  RunTally& tally = *emulator.tally;
  tally.function_starts = &functions;
  tally.code_base = code_base;
  tally.previous = nullptr;
}

std::vector<RanBlock> ran_blocks(Emulator& emulator, std::optional<uint32_t> end_pc) {
  RunTally& tally = *emulator.tally;
  // The last block's way on is known only once the run has stopped.
  if (tally.previous && end_pc) {
    if (*end_pc == tally.previous_end) ++tally.previous->falls_through;
    else ++tally.previous->jumps;
    tally.previous = nullptr;
  }
  std::vector<RanBlock> blocks;
  for (const auto& [key, block] : tally.block_instructions) {
    const BlockCoverage& c = block.coverage;
    if (c.runs > 0)
      blocks.push_back({static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(key), c.runs, c.falls_through,
                        c.jumps, c.entries});
  }
  return blocks;
}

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
    case FaultKind::other: return "emulator error";
  }
  return "emulator error";
}

CpuModel core_for_cpu_arch(uint32_t cpu_arch) {
  // 5 is ARMv5TEJ, 6 ARMv6.
  return cpu_arch <= 5 ? CpuModel::armv5te : CpuModel::armv7a;
}
