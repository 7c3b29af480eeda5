// The emulated CPU by itself: which core runs which architecture, runs that count every
// instruction and stop at the limit or a fault, and what the run's observers see.
#include "emulator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arm_instructions.h"

namespace {

TEST(EmulatorTest, LaterArchitecturesRunOnTheArmv7aCore) {
  EXPECT_EQ(core_for_cpu_arch(4), CpuModel::armv5te);
  EXPECT_EQ(core_for_cpu_arch(5), CpuModel::armv5te);
  EXPECT_EQ(core_for_cpu_arch(6), CpuModel::armv7a);
  EXPECT_EQ(core_for_cpu_arch(10), CpuModel::armv7a);
}

constexpr uint32_t CODE = 0x8000;

// An ARMv5TE emulator with the ARM code at CODE, called with r0 and r1.
Emulator emulator_with(const std::vector<uint32_t>& code, uint32_t r0, uint32_t r1) {
  StepResult<Emulator> emulator = open_emulator(CpuModel::armv5te);
  EXPECT_EQ(emulator.fault, "");
  EXPECT_EQ(map_program_memory(emulator.value, CODE, CODE + 4 * code.size()).fault, "");
  for (size_t i = 0; i < code.size(); ++i) EXPECT_TRUE(write_word(emulator.value, CODE + 4 * uint32_t(i), code[i]));
  prepare_call(emulator.value, r0, r1);
  return std::move(emulator.value);
}

TEST(EmulatorTest, ACallReturnsWithItsExactCount) {
  Emulator emulator = emulator_with({0xE3A00029,   // MOV r0, #41
                                     0xE0800001,   // ADD r0, r0, r1
                                     0xE12FFF1E},  // BX lr
                                    0, 1);
  RunOutcome outcome = run_until(emulator, CODE, STOP_ADDRESS, 100);
  EXPECT_EQ(outcome.stop, StopKind::reached);
  EXPECT_EQ(outcome.fault, FaultKind::none);
  EXPECT_EQ(outcome.pc, STOP_ADDRESS);
  EXPECT_EQ(outcome.instructions, 3u);
  EXPECT_EQ(read_register(emulator, UC_ARM_REG_R0), 42u);
}

// The limit stops a run at that many instructions, also within the first block.
TEST(EmulatorTest, TheInstructionLimitIsExact) {
  const std::vector<uint32_t> code = {0xE3A00001, 0xE3A00002, 0xE3A00003,  // MOV r0, #1, #2, #3
                                      0xEAFFFFFE};                         // B .
  struct Case {
    uint64_t limit;
    uint32_t pc;
  };
  for (const Case& c : {Case{2, CODE + 8}, Case{3, CODE + 12}, Case{1000, CODE + 12}}) {
    SCOPED_TRACE(c.limit);
    Emulator emulator = emulator_with(code, 0, 0);
    RunOutcome outcome = run_until(emulator, CODE, STOP_ADDRESS, c.limit);
    EXPECT_EQ(outcome.stop, StopKind::instruction_limit);
    EXPECT_EQ(outcome.instructions, c.limit);
    EXPECT_EQ(outcome.pc, c.pc);
  }
}

// A read from unmapped memory stops the run with its kind and address; watching the block it
// happened in places it at its instruction.
TEST(EmulatorTest, AnUnmappedReadIsCaughtAndPlaced) {
  const std::vector<uint32_t> code = {0xE3A00001,   // MOV r0, #1
                                      0xE5910000,   // LDR r0, [r1]
                                      0xE12FFF1E};  // BX lr
  Emulator first = emulator_with(code, 0, 0x10000000);
  RunOutcome outcome = run_until(first, CODE, STOP_ADDRESS, 100);
  EXPECT_EQ(outcome.stop, StopKind::fault);
  EXPECT_EQ(outcome.fault, FaultKind::read_unmapped);
  EXPECT_STREQ(fault_kind_text(outcome.fault), "read from unmapped memory");
  EXPECT_TRUE(outcome.has_fault_address);
  EXPECT_EQ(outcome.fault_address, 0x10000000u);
  EXPECT_FALSE(outcome.pc_exact);
  EXPECT_EQ(outcome.fault_block_address, CODE);

  Emulator watched = emulator_with(code, 0, 0x10000000);
  ASSERT_TRUE(watch_block(watched, outcome.fault_block_address, outcome.fault_block_size));
  outcome = run_until(watched, CODE, STOP_ADDRESS, 100);
  EXPECT_EQ(outcome.fault, FaultKind::read_unmapped);
  EXPECT_TRUE(outcome.pc_exact);
  EXPECT_EQ(outcome.pc, CODE + 4);
  EXPECT_EQ(outcome.instructions, 1u);
}

// Program memory, with its spare bytes after it, ends where the stretch left unmapped below the
// stack begins; a larger stack moves that place down.
TEST(EmulatorTest, ProgramMemoryStopsShortOfTheStackGuard) {
  const uint32_t limit = address_limit(DEFAULT_STACK_SIZE);
  ASSERT_EQ(limit, 0xEFF00000u);
  StepResult<Emulator> emulator = open_emulator(CpuModel::armv5te);
  ASSERT_EQ(emulator.fault, "");
  EXPECT_EQ(map_program_memory(emulator.value, limit - 0x20000, limit - SPARE_BYTES + 1).fault,
            "the program would reach 0xefef0001, above the limit 0xeff00000");
  EXPECT_EQ(map_program_memory(emulator.value, limit - 0x20000, limit - SPARE_BYTES).fault, "");

  StepResult<Emulator> large_stack = open_emulator(CpuModel::armv5te, 0x100000);
  ASSERT_EQ(large_stack.fault, "");
  EXPECT_EQ(map_program_memory(large_stack.value, limit - 0x20000, limit - SPARE_BYTES).fault,
            "the program would reach 0xefef0000, above the limit 0xefe10000");
}

// Stores and loads of one word, then of two words at once; a code hook at one address; the one
// block; the start and the end, whose lines come back.
TEST(EmulatorTest, ObserversSeeAccessesChosenInstructionsBlocksAndTheEnds) {
  Emulator emulator = emulator_with({0xE28F2C01,   // ADD r2, pc, #0x100
                                     0xE5820000,   // STR r0, [r2]
                                     0xE5923000,   // LDR r3, [r2]
                                     0xE8820003,   // STMIA r2, {r0, r1}
                                     0xE1C240D0,   // LDRD r4, r5, [r2]
                                     0xE12FFF1E},  // BX lr
                                    7, 9);
  const uint32_t data = CODE + 8 + 0x100;
  struct Seen {
    std::vector<std::string> events;
  } seen;
  auto access = [&](const char* what, const MemoryAccess& a) {
    seen.events.push_back(std::string(what) + " " + std::to_string(a.address - data) + " " + std::to_string(a.size) +
                          " " + std::to_string(a.pc - CODE));
  };
  RunObserver observer;
  observer.start = [&](const RunCpu& cpu) {
    seen.events.push_back("start r0 " + std::to_string(cpu_register(cpu, UC_ARM_REG_R0)));
  };
  observer.block = [&](const RunCpu&, const BlockStart& block) {
    seen.events.push_back("block " + std::to_string(block.address - CODE) + " " + std::to_string(block.instructions));
  };
  observer.code_at = {CODE + 12};
  observer.code = [&](const RunCpu& cpu, uint32_t pc) {
    seen.events.push_back("code " + std::to_string(pc - CODE) + " r3 " + std::to_string(cpu_register(cpu, UC_ARM_REG_R3)));
  };
  observer.exact_pc = true;
  observer.load = [&](const RunCpu&, const MemoryAccess& a) { access("load", a); };
  observer.store = [&](const RunCpu&, const MemoryAccess& a) { access("store", a); };
  observer.end = [&](const RunOutcome& outcome) {
    return std::vector<std::string>{"ended after " + std::to_string(outcome.instructions)};
  };
  ASSERT_EQ(set_observers(emulator, {observer}).fault, "");
  start_observers(emulator);
  RunOutcome outcome = run_until(emulator, CODE, STOP_ADDRESS, 100);
  EXPECT_EQ(outcome.stop, StopKind::reached);
  EXPECT_EQ(outcome.instructions, 6u);
  EXPECT_EQ(seen.events, (std::vector<std::string>{"start r0 7", "block 0 6", "store 0 4 4", "load 0 4 8",
                                                   "code 12 r3 7", "store 0 4 12", "store 4 4 12",
                                                   "load 0 4 16", "load 4 4 16"}));
  EXPECT_EQ(end_observers(emulator, outcome), (std::vector<std::string>{"ended after 6"}));

  // Without observers, no hook of theirs runs again.
  seen.events.clear();
  ASSERT_EQ(set_observers(emulator, {}).fault, "");
  prepare_call(emulator, 7, 9);
  EXPECT_EQ(run_until(emulator, CODE, STOP_ADDRESS, 100).stop, StopKind::reached);
  EXPECT_EQ(seen.events, std::vector<std::string>{});
}

// Without an observer that asks for exact pcs, an access's pc is its block's start; the hooks go
// with the observers.
TEST(EmulatorTest, AccessesWithoutExactPcsNameTheirBlock) {
  Emulator emulator = emulator_with({0xE28F2C01,   // ADD r2, pc, #0x100
                                     0xE5820000,   // STR r0, [r2]
                                     0xE5923000,   // LDR r3, [r2]
                                     0xE12FFF1E},  // BX lr
                                    7, 9);
  std::vector<std::string> events;
  RunObserver observer;
  auto note = [&](const char* what, const MemoryAccess& a) {
    events.push_back(std::string(what) + " " + std::to_string(a.pc - CODE) + (a.pc_exact ? " exact" : ""));
  };
  observer.load = [&](const RunCpu&, const MemoryAccess& a) { note("load", a); };
  observer.store = [&](const RunCpu&, const MemoryAccess& a) { note("store", a); };
  observer.code_at = {CODE + 8};
  observer.code = [&](const RunCpu&, uint32_t pc) { events.push_back("code " + std::to_string(pc - CODE)); };
  ASSERT_EQ(set_observers(emulator, {observer}).fault, "");
  EXPECT_EQ(run_until(emulator, CODE, STOP_ADDRESS, 100).stop, StopKind::reached);
  EXPECT_EQ(events, (std::vector<std::string>{"store 0", "code 8", "load 0"}));
  // The block, translated with the hooks, runs again after they were replaced: nothing of theirs
  // is called (their data is retired, not freed under the block).
  events.clear();
  ASSERT_EQ(set_observers(emulator, {}).fault, "");
  prepare_call(emulator, 7, 9);
  EXPECT_EQ(run_until(emulator, CODE, STOP_ADDRESS, 100).stop, StopKind::reached);
  EXPECT_EQ(events, std::vector<std::string>{});
}

// An observer ends the run with its own message, as a fault at the instruction it stood at, or
// pauses it; the paused run goes on from there.
TEST(EmulatorTest, AnObserverEndsOrPausesTheRun) {
  const std::vector<uint32_t> code = {0xE3A00001,   // MOV r0, #1
                                      0xE2800001,   // ADD r0, r0, #1
                                      0xE2800001,   // ADD r0, r0, #1
                                      0xE12FFF1E};  // BX lr
  Emulator ended = emulator_with(code, 0, 0);
  RunObserver judge;
  judge.code_at = {CODE + 8};
  judge.code = [](const RunCpu& cpu, uint32_t pc) { end_run(cpu, "a check failed", pc); };
  ASSERT_EQ(set_observers(ended, {judge}).fault, "");
  RunOutcome outcome = run_until(ended, CODE, STOP_ADDRESS, 100);
  EXPECT_EQ(outcome.stop, StopKind::fault);
  EXPECT_EQ(outcome.fault, FaultKind::observer);
  EXPECT_EQ(outcome.message, "a check failed");
  EXPECT_EQ(outcome.pc, CODE + 8);
  EXPECT_EQ(outcome.instructions, 2u);
  EXPECT_EQ(read_register(ended, UC_ARM_REG_R0), 2u);

  Emulator paused = emulator_with(code, 0, 0);
  RunObserver stopper;
  stopper.code_at = {CODE + 8};
  bool once = true;
  stopper.code = [&](const RunCpu& cpu, uint32_t) {
    if (once) pause_run(cpu);
    once = false;
  };
  ASSERT_EQ(set_observers(paused, {stopper}).fault, "");
  outcome = run_until(paused, CODE, STOP_ADDRESS, 100);
  EXPECT_EQ(outcome.stop, StopKind::paused);
  EXPECT_EQ(outcome.pc, CODE + 8);
  EXPECT_EQ(outcome.instructions, 2u);
  outcome = run_until(paused, CODE + 8, STOP_ADDRESS, 100);
  EXPECT_EQ(outcome.stop, StopKind::reached);
  EXPECT_EQ(read_register(paused, UC_ARM_REG_R0), 3u);
}

// The runtime's exit and abort traps end the run as the program's own end, wherever the run is
// decided (a run under gdb included); the compiler's trap stays a fault of its own.
TEST(EmulatorTest, TheRuntimeTrapsEndTheRun) {
  struct Case {
    uint32_t instruction;
    StopKind stop;
    ProgramEnd end;
    bool own_trap;
  };
  for (const Case& c : {Case{0xE7F00EFE, StopKind::ended, {EndKind::exit, 7}, false},    // UDF #0xEE
                        Case{0xE7F00EFA, StopKind::ended, {EndKind::abort, 0}, false},   // UDF #0xEA
                        Case{0xE7F000F0, StopKind::fault, {}, true}}) {                  // UDF #0
    SCOPED_TRACE(c.instruction);
    Emulator emulator = emulator_with({0xE3A00007, c.instruction}, 0, 0);  // MOV r0, #7
    RunOutcome outcome = run_until(emulator, CODE, STOP_ADDRESS, 100);
    EXPECT_EQ(outcome.stop, c.stop);
    EXPECT_EQ(outcome.end, c.end);
    EXPECT_EQ(outcome.own_trap, c.own_trap);
  }
}

}  // namespace
