#include "memcheck_observer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t CODE = 0x10000;
constexpr uint32_t DATA = CODE + 0x100;

// Pushes, writes one word of a 0x100-byte frame and reads the next, which it never wrote; then
// loads a word one byte past DATA.
const std::vector<uint32_t> CODE_WORDS = {
    0xE92D4010,  // PUSH {r4, lr}
    0xE24DDC01,  // SUB sp, sp, #0x100
    0xE58D0000,  // STR r0, [sp]
    0xE59D1004,  // LDR r1, [sp, #4]
    0xE28DDC01,  // ADD sp, sp, #0x100
    0xE5932001,  // LDR r2, [r3, #1]
    0xE8BD4010,  // POP {r4, lr}
    0xE12FFF1E,  // BX lr
};

struct CheckedRun {
  Emulator emulator;
  std::shared_ptr<MemcheckWatch> watch;
};

CheckedRun checked_run(CpuModel cpu, bool exact_pc = true) {
  StepResult<Emulator> emulator = open_emulator(cpu);
  EXPECT_EQ(emulator.fault, "");
  EXPECT_EQ(map_program_memory(emulator.value, CODE, DATA + 8).fault, "");
  for (size_t i = 0; i < CODE_WORDS.size(); ++i) write_word(emulator.value, CODE + 4 * uint32_t(i), CODE_WORDS[i]);
  write_word(emulator.value, DATA, 0x04030201);
  write_word(emulator.value, DATA + 4, 0x08070605);
  prepare_call(emulator.value, 0, 0);
  write_register(emulator.value, UC_ARM_REG_R3, DATA);
  auto watch = std::make_shared<MemcheckWatch>();
  const MemcheckPlace place{cpu, CODE, 0x200, CODE, CODE, DEFAULT_STACK_SIZE};
  EXPECT_EQ(set_observers(emulator.value, {memcheck_observer(nullptr, place, watch, exact_pc)}).fault, "");
  return {std::move(emulator.value), watch};
}

TEST(MemcheckObserverTest, AnUnalignedLoadEndsAnArmv5teRunAtItsInstruction) {
  CheckedRun run = checked_run(CpuModel::armv5te);
  RunOutcome outcome = run_until(run.emulator, CODE, STOP_ADDRESS, 100);
  EXPECT_EQ(outcome.stop, StopKind::fault);
  EXPECT_EQ(outcome.fault, FaultKind::observer);
  EXPECT_EQ(outcome.message, "unaligned 4-byte load (LDR)");
  EXPECT_EQ(outcome.pc, CODE + 0x14);
  EXPECT_TRUE(outcome.pc_exact);
  EXPECT_EQ(outcome.fault_address, DATA + 1);
  EXPECT_EQ(outcome.instructions, 5u);
  EXPECT_EQ(end_observers(run.emulator, outcome),
            (std::vector<std::string>{
                "an ARMv5TE core loads the aligned word at 0x00010100 rotated right by 8 bits instead: 0x01040302",
                "at image offset 0x00000014", "stack: 264 bytes used"}));
}

// Without a hook at every instruction, an error is known only by its block: the run ends there,
// its pc not exact, and the fresh observer for the rerun that places it asks for exact pcs.
TEST(MemcheckObserverTest, WithoutExactPcsAnErrorEndsTheRunInItsBlock) {
  CheckedRun run = checked_run(CpuModel::armv5te, false);
  RunOutcome outcome = run_until(run.emulator, CODE, STOP_ADDRESS, 100);
  EXPECT_EQ(outcome.fault, FaultKind::observer);
  EXPECT_FALSE(outcome.pc_exact);
  EXPECT_EQ(outcome.fault_address, DATA + 1);
  EXPECT_TRUE(run.watch->first_unwritten_read);
  EXPECT_FALSE(run.watch->first_unwritten_read->pc_exact);

  const MemcheckPlace place{CpuModel::armv5te, CODE, 0x200, CODE, CODE, DEFAULT_STACK_SIZE};
  RunObserver observer = memcheck_observer(nullptr, place, run.watch);
  EXPECT_FALSE(observer.exact_pc);
  RunObserver again = observer.again();
  EXPECT_TRUE(again.exact_pc);
  EXPECT_FALSE(run.watch->first_unwritten_read);  // started anew
}

TEST(MemcheckObserverTest, ArmV7ALoadsTheWordAndTheStackReadNeverWrittenIsNoted) {
  CheckedRun run = checked_run(CpuModel::armv7a);
  RunOutcome outcome = run_until(run.emulator, CODE, STOP_ADDRESS, 100);
  EXPECT_EQ(outcome.stop, StopKind::reached);
  EXPECT_EQ(read_register(run.emulator, UC_ARM_REG_R2), 0x05040302u);
  ASSERT_TRUE(run.watch->first_unwritten_read);
  EXPECT_EQ(run.watch->first_unwritten_read->address, STACK_TOP - 0x104);
  EXPECT_EQ(run.watch->first_unwritten_read->pc, CODE + 0xC);
  const MemcheckPlace place{CpuModel::armv7a, CODE, 0x200, CODE, CODE, DEFAULT_STACK_SIZE};
  EXPECT_EQ(unwritten_stack_line(*run.watch, nullptr, place),
            "the first read of never-written (uninitialised) stack: 4 bytes at 0xf000fefc, at image offset "
            "0x0000000c; a likely cause of runs that differ");

  // What the host wrote for the program (a semihosting call, gdb) counts as written.
  CheckedRun hosted = checked_run(CpuModel::armv7a);
  const uint32_t word = 7;
  ASSERT_TRUE(host_write(hosted.emulator, STACK_TOP - 0x104, &word, 4));
  EXPECT_EQ(run_until(hosted.emulator, CODE, STOP_ADDRESS, 100).stop, StopKind::reached);
  EXPECT_FALSE(hosted.watch->first_unwritten_read);
  EXPECT_EQ(read_register(hosted.emulator, UC_ARM_REG_R1), 7u);
}

}  // namespace
