#include "emulator.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "formatted.h"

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

// Counts a block's instructions as it starts; a block that would pass the limit does not start.
// The size of a block in instructions is worked out once per block (address and length).
void count_block(uc_engine* uc, uint64_t address, uint32_t size, void* user) {
  RunTally* tally = static_cast<RunTally*>(user);
  uint64_t key = (address << 32) ^ size;
  auto [known, fresh] = tally->block_instructions.try_emplace(key, 0);
  if (fresh) known->second = instructions_between(uc, address, address + size, in_thumb_state(uc));
  uint32_t count = known->second;
  if (tally->instructions + count > tally->limit) {
    tally->limit_reached = true;
    uc_emu_stop(uc);
    return;
  }
  if (!tally->entered && address == tally->entry_address) {
    tally->entered = true;
    tally->instructions_at_entry = tally->instructions;
  }
  tally->instructions_before_block = tally->instructions;
  tally->instructions += count;
  tally->block_address = address;
  tally->block_size = size;
}

void note_instruction(uc_engine*, uint64_t address, uint32_t, void* user) {
  static_cast<RunTally*>(user)->last_watched_pc = static_cast<uint32_t>(address);
}

bool catch_memory_fault(uc_engine* uc, uc_mem_type type, uint64_t address, int, int64_t, void* user) {
  RunTally* tally = static_cast<RunTally*>(user);
  switch (type) {
    case UC_MEM_READ_UNMAPPED: tally->fault = FaultKind::read_unmapped; break;
    case UC_MEM_WRITE_UNMAPPED: tally->fault = FaultKind::write_unmapped; break;
    case UC_MEM_FETCH_UNMAPPED: tally->fault = FaultKind::fetch_unmapped; break;
    case UC_MEM_READ_PROT: tally->fault = FaultKind::read_protected; break;
    case UC_MEM_WRITE_PROT: tally->fault = FaultKind::write_protected; break;
    case UC_MEM_FETCH_PROT: tally->fault = FaultKind::fetch_protected; break;
    default: tally->fault = FaultKind::other; break;
  }
  tally->fault_address = static_cast<uint32_t>(address);
  tally->has_fault_address = true;
  uc_reg_read(uc, UC_ARM_REG_PC, &tally->fault_pc);
  tally->fault_pc_exact = tally->watching;
  if (tally->watching) tally->fault_pc = tally->last_watched_pc;
  // A fetch faults at the address it fetches from.
  if (type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT) {
    tally->fault_pc = static_cast<uint32_t>(address);
    tally->fault_pc_exact = true;
  }
  return false;  // stops the run
}

uint32_t read_pc(uc_engine* uc) {
  uint32_t pc = 0;
  uc_reg_read(uc, UC_ARM_REG_PC, &pc);
  return pc;
}

// The SVC (exception 2: pc is past it) or BKPT (exception 7: pc is at it) that raised the
// exception, with its immediate.
ServiceCall decode_service_call(uc_engine* uc, uint32_t number, const RunTally& tally) {
  ServiceCall call;
  call.bkpt = number == 7;
  call.thumb = in_thumb_state(uc);
  uint32_t pc = read_pc(uc);
  call.pc = call.bkpt ? pc : pc - (call.thumb ? 2 : 4);
  uint8_t b[4] = {0, 0, 0, 0};
  uc_mem_read(uc, call.pc, b, call.thumb ? 2 : 4);
  uint32_t word = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  if (call.thumb) call.immediate = word & 0xFF;                                   // SVC and BKPT: imm8
  else if (call.bkpt) call.immediate = ((word >> 4) & 0xFFF0) | (word & 0xF);    // imm12:imm4
  else call.immediate = word & 0xFFFFFF;                                         // imm24
  uint64_t at_entry = tally.entered ? tally.instructions_at_entry : 0;
  call.instructions_since_entry = tally.instructions - std::min(at_entry, tally.instructions);
  return call;
}

// An exception nothing on the module's side handles stops the run, unless the service handler
// answers the SVC or BKPT that raised it.
void catch_exception(uc_engine* uc, uint32_t number, void* user) {
  RunTally* tally = static_cast<RunTally*>(user);
  if ((number == 2 || number == 7) && tally->service) {
    ServiceCall call = decode_service_call(uc, number, *tally);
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
      tally->ended = true;
      uc_emu_stop(uc);
      return;
    }
  }
  tally->fault = number == 1 ? FaultKind::undefined_instruction : FaultKind::exception;
  tally->exception_number = number;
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

Emulator open_emulator(CpuModel cpu, std::string& error, uint32_t stack_size) {
  Emulator emulator;
  emulator.stack_size = stack_size;
  uc_engine* uc = nullptr;
  uc_err err = uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc);
  if (err != UC_ERR_OK) {
    error = std::string("cannot start the ARM emulator: ") + uc_strerror(err);
    return emulator;
  }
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
                         emulator.tally.get(), 1, 0)) != UC_ERR_OK) {
    error = std::string("cannot set up the ARM emulator: ") + uc_strerror(err);
    emulator.engine.reset();
  }
  return emulator;
}

bool map_program_memory(Emulator& emulator, uint32_t first, uint64_t end, std::string& error) {
  uint64_t map_end = round_up(end + SPARE_BYTES);
  const uint32_t limit = address_limit(emulator.stack_size);
  if (map_end > limit) {
    error = formatted("the program would reach 0x%08llx, above the limit 0x%08x",
                      static_cast<unsigned long long>(end), limit);
    return false;
  }
  uint32_t start = round_down(first);
  uc_err err = uc_mem_map(emulator.engine.get(), start, size_t(map_end - start), UC_PROT_ALL);
  if (err != UC_ERR_OK) error = std::string("cannot map program memory: ") + uc_strerror(err);
  return err == UC_ERR_OK;
}

bool write_memory(Emulator& emulator, uint32_t address, const void* bytes, size_t size) {
  return size == 0 || uc_mem_write(emulator.engine.get(), address, bytes, size) == UC_ERR_OK;
}

bool read_memory(Emulator& emulator, uint32_t address, void* bytes, size_t size) {
  return uc_mem_read(emulator.engine.get(), address, bytes, size) == UC_ERR_OK;
}

bool write_word(Emulator& emulator, uint32_t address, uint32_t value) {
  uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  return write_memory(emulator, address, b, 4);
}

uint32_t read_word(Emulator& emulator, uint32_t address) {
  uint8_t b[4] = {0, 0, 0, 0};
  read_memory(emulator, address, b, 4);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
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
  tally.instructions = 0;
  tally.limit = max_instructions;
  tally.limit_reached = false;
  tally.block_address = std::numeric_limits<uint64_t>::max();
  tally.block_size = 0;
  tally.fault = FaultKind::none;
  tally.has_fault_address = false;
  tally.fault_pc_exact = false;
  tally.exception_number = 0;
  tally.ended = false;
  tally.entered = false;
  tally.instructions_at_entry = 0;

  uc_err err = uc_emu_start(uc, start, until, 0, 0);
  if (err == UC_ERR_OK && tally.fault == FaultKind::none && !tally.ended && tally.limit_reached) {
    // The block that would pass the limit did not start; its first instructions up to the limit
    // run under Unicorn's own count, which only this short stretch pays for.
    uint64_t remaining = max_instructions - tally.instructions;
    if (remaining > 0) {
      uint32_t pc = read_register(emulator, UC_ARM_REG_PC);
      tally.limit = std::numeric_limits<uint64_t>::max();
      // The stretch lies within the one block at pc, which was translated without a count of
      // its own: it is translated anew. (Flushing every block costs seconds of system time.)
      uc_ctl_remove_cache(uc, pc, uint64_t(pc) + 1);
      err = uc_emu_start(uc, pc | (in_thumb_state(uc) ? 1 : 0), until, 0, remaining);
      if (err == UC_ERR_OK && tally.fault == FaultKind::none && !tally.ended &&
          read_register(emulator, UC_ARM_REG_PC) != until)
        tally.instructions = max_instructions;
    }
  }

  RunOutcome outcome;
  outcome.pc = read_register(emulator, UC_ARM_REG_PC);
  outcome.thumb = in_thumb_state(uc);
  if (err != UC_ERR_OK || tally.fault != FaultKind::none) {
    outcome.stop = StopKind::fault;
    outcome.fault = tally.fault != FaultKind::none ? tally.fault : fault_of_error(err);
    outcome.fault_address = tally.fault_address;
    outcome.has_fault_address = tally.has_fault_address;
    outcome.exception_number = tally.exception_number;
    if (err != UC_ERR_OK) outcome.error = uc_strerror(err);
    // A supervisor call leaves pc past itself, at its return address.
    if (tally.fault == FaultKind::exception && tally.exception_number == 2)
      outcome.pc -= outcome.thumb ? 2 : 4;
    if (tally.has_fault_address) {
      outcome.pc = tally.fault_pc;
      outcome.pc_exact = tally.fault_pc_exact;
      outcome.fault_block_address = tally.block_address;
      outcome.fault_block_size = tally.block_size;
    }
    // The block of the faulting instruction was counted whole as it started.
    if (tally.block_address != std::numeric_limits<uint64_t>::max() && outcome.pc >= tally.block_address &&
        outcome.pc < tally.block_address + tally.block_size)
      tally.instructions = tally.instructions_before_block +
                           instructions_between(uc, tally.block_address, outcome.pc, outcome.thumb);
  } else if (tally.ended) {
    outcome.stop = StopKind::ended;
  } else if (outcome.pc != until) {
    outcome.stop = tally.instructions >= max_instructions ? StopKind::instruction_limit : StopKind::halted;
  }
  outcome.instructions = tally.instructions;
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
