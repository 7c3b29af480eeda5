#include "call_instructions.h"

#include "arm_instructions.h"

bool is_arm_call(uint32_t word) {
  if ((word & 0xFE000000) == 0xFA000000) return true;  // BLX immediate (the unconditional space)
  if ((word >> 28) == 0xF) return false;
  return (word & 0x0F000000) == 0x0B000000 ||  // BL<cond>
         (word & 0x0FFFFFF0) == 0x012FFF30;    // BLX<cond> register
}

bool is_arm_mov_lr_pc(uint32_t word) { return (word >> 28) != 0xF && (word & 0x0FFFFFFF) == 0x01A0E00F; }

bool is_thumb_call(uint16_t first, uint16_t second) {
  if (!is_wide_thumb(first)) return (first & 0xFF87) == 0x4780;  // BLX register
  // BL and BLX immediate: 11110 in the first halfword, 11x1 (BL) or 11x0 (BLX) in the second.
  return (first & 0xF800) == 0xF000 && (second & 0xC000) == 0xC000;
}

bool is_thumb_mov_lr_pc(uint16_t halfword) { return halfword == 0x46FE; }
