// Which instructions coverage counts as conditional branches, ARM and Thumb, inside an IT block
// and outside.
#include <gtest/gtest.h>

#include "code_instructions.h"

namespace {

TEST(CodeInstructions, ArmConditionalBranches) {
  struct Case {
    uint32_t word;
    bool branch;
  };
  const Case cases[] = {
      {0x0A000000, true},   // beq
      {0xEA000000, false},  // b
      {0x1B000000, true},   // blne
      {0x012FFF1E, true},   // bxeq lr
      {0xE12FFF1E, false},  // bx lr
      {0x08BD8010, true},   // ldmfdeq sp!, {r4, pc}
      {0x08BD0010, false},  // ldmfdeq sp!, {r4}
      {0x979FF103, true},   // ldrls pc, [pc, r3, lsl #2]
      {0x979F3103, false},  // ldrls r3, [pc, r3, lsl #2]
      {0x01A0F00E, true},   // moveq pc, lr
      {0x0350000A, false},  // cmpeq r0, #10
      {0x03A00001, false},  // moveq r0, #1
      {0xF57FF01F, false},  // clrex: the unconditional space
  };
  for (const Case& c : cases) EXPECT_EQ(is_conditional_arm_branch(c.word), c.branch) << std::hex << c.word;
}

TEST(CodeInstructions, ThumbConditionalBranchesInAndOutOfItBlocks) {
  struct Case {
    uint16_t first, second;
    bool outside, inside;  // outside an IT block, and in one
  };
  const Case cases[] = {
      {0xD001, 0, true, true},         // beq
      {0xDE00, 0, false, false},       // udf
      {0xDF00, 0, false, false},       // svc
      {0xB108, 0, true, true},         // cbz r0
      {0xB908, 0, true, true},         // cbnz r0
      {0xE000, 0, false, true},        // b
      {0x4770, 0, false, true},        // bx lr
      {0xBD10, 0, false, true},        // pop {r4, pc}
      {0xB410, 0, false, false},       // push {r4}
      {0x46F7, 0, false, true},        // mov pc, lr
      {0x4607, 0, false, false},       // mov r7, r0
      {0xF000, 0x8000, true, true},    // beq.w
      {0xF3AF, 0x8000, false, false},  // nop.w
      {0xF000, 0xF800, false, true},   // bl
      {0xF000, 0xB800, false, true},   // b.w
      {0xE8BD, 0x8FF0, false, true},   // pop.w {r4-r11, pc}
      {0xE8BD, 0x0FF0, false, false},  // pop.w {r4-r11}
      {0xF85D, 0xFB04, false, true},   // ldr.w pc, [sp], #4
      {0xF85D, 0x3B04, false, false},  // ldr.w r3, [sp], #4
      {0xE8DF, 0xF000, false, true},   // tbb [pc, r0]
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_conditional_thumb_branch(c.first, c.second, false), c.outside) << std::hex << c.first;
    EXPECT_EQ(is_conditional_thumb_branch(c.first, c.second, true), c.inside) << std::hex << c.first;
  }
}

}  // namespace
