// The emulated CPU by itself: which core runs which architecture, and runs that count every
// instruction and stop at the limit or a fault.
#include "emulator.h"

#include <gtest/gtest.h>

#include <vector>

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

}  // namespace
