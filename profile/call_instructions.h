// Which instructions make a call, as the profile reads a block's last two: BL and BLX (immediate
// or register), in ARM and Thumb state, and `mov lr, pc` before the instruction that branches
// (BX, or a load or move of pc), the way ARMv4T and ARMv5TE code calls through a register.
#pragma once

#include <cstdint>

// ARM: one word each.
bool is_arm_call(uint32_t word);
bool is_arm_mov_lr_pc(uint32_t word);

// Thumb: the first halfword and, for a 32-bit instruction, the second.
bool is_thumb_call(uint16_t first, uint16_t second);
bool is_thumb_mov_lr_pc(uint16_t halfword);
