// What the emulator, the run and coverage read of an instruction's encoding: its length in Thumb
// state, the 16-bit immediate of ARM's BKPT and UDF, and whether a load or store moves several
// words.
#pragma once

#include <cstdint>

// Thumb-2 instructions whose first halfword starts with 0b11101, 0b11110 or 0b11111 take four
// bytes, all others two.
constexpr bool is_wide_thumb(uint16_t halfword) { return (halfword >> 11) >= 0x1D; }

// The immediate of an ARM BKPT or UDF: imm12 in bits 8-19, then imm4 in bits 0-3.
constexpr uint32_t arm_imm12_imm4(uint32_t word) { return ((word >> 4) & 0xFFF0) | (word & 0xF); }

// Whether the load or store is one of several words or a doubleword: LDM, STM, PUSH, POP, LDRD
// and STRD. ARM: the word; Thumb: the first halfword in the low half, the second in the high.
constexpr bool is_multiple_word_access(uint32_t instruction, bool thumb) {
  if (!thumb) {
    if ((instruction >> 28) == 0xF) return false;
    if ((instruction & 0x0E000000) == 0x08000000) return true;                           // LDM, STM
    return (instruction & 0x0E1000D0) == 0x000000D0;                                      // LDRD, STRD
  }
  const uint32_t first = instruction & 0xFFFF;
  if ((first & 0xF600) == 0xB400 || (first & 0xF000) == 0xC000) return true;  // PUSH, POP, LDM, STM
  if ((first & 0xFE00) != 0xE800) return false;
  if ((first & 0x0040) == 0) return (first & 0x0180) == 0x0080 || (first & 0x0180) == 0x0100;  // LDM, STM
  return (first & 0x0120) != 0;  // LDRD, STRD: P or W set (else exclusive access or table branch)
}
