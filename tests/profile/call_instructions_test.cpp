// Which instructions the profile takes for calls: BL and BLX in ARM and Thumb state, and
// mov lr, pc before a branch; branches that leave no return address are none.
#include <gtest/gtest.h>

#include "call_instructions.h"

namespace {

TEST(CallInstructions, Arm) {
  struct Case {
    uint32_t word;
    bool call, mov_lr_pc;
  };
  const Case cases[] = {
      {0xEB000010, true, false},   // bl
      {0x1B000010, true, false},   // blne
      {0xFA000010, true, false},   // blx immediate
      {0xFB000010, true, false},   // blx immediate, H set
      {0xE12FFF33, true, false},   // blx r3
      {0xE12FFF13, false, false},  // bx r3
      {0xE12FFF1E, false, false},  // bx lr
      {0xEA000010, false, false},  // b
      {0xE8BD8010, false, false},  // pop {r4, pc}
      {0xE59FF004, false, false},  // ldr pc, [pc, #4]
      {0xE1A0E00F, false, true},   // mov lr, pc
      {0x01A0E00F, false, true},   // moveq lr, pc
      {0xE1A0F00E, false, false},  // mov pc, lr
      {0xE1A0E003, false, false},  // mov lr, r3
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_arm_call(c.word), c.call) << std::hex << c.word;
    EXPECT_EQ(is_arm_mov_lr_pc(c.word), c.mov_lr_pc) << std::hex << c.word;
  }
}

TEST(CallInstructions, Thumb) {
  struct Case {
    uint16_t first, second;
    bool call;
  };
  const Case cases[] = {
      {0xF000, 0xF810, true},   // bl
      {0xF7FF, 0xFFF0, true},   // bl backwards
      {0xF000, 0xE810, true},   // blx immediate
      {0x4798, 0, true},        // blx r3
      {0x4718, 0, false},       // bx r3
      {0x4770, 0, false},       // bx lr
      {0xF000, 0xB810, false},  // b.w
      {0xF000, 0x8010, false},  // beq.w
      {0xE7FE, 0, false},       // b
      {0xBD10, 0, false},       // pop {r4, pc}
      {0xF04F, 0x0001, false},  // mov.w r0, #1
  };
  for (const Case& c : cases) EXPECT_EQ(is_thumb_call(c.first, c.second), c.call) << std::hex << c.first;
  EXPECT_TRUE(is_thumb_mov_lr_pc(0x46FE));
  EXPECT_FALSE(is_thumb_mov_lr_pc(0x46F7));  // mov pc, lr
}

}  // namespace
