// What the emulator, the run and coverage read of an instruction's encoding: its length in Thumb
// state, and the 16-bit immediate of ARM's BKPT and UDF.
#pragma once

#include <cstdint>

// Thumb-2 instructions whose first halfword starts with 0b11101, 0b11110 or 0b11111 take four
// bytes, all others two.
constexpr bool is_wide_thumb(uint16_t halfword) { return (halfword >> 11) >= 0x1D; }

// The immediate of an ARM BKPT or UDF: imm12 in bits 8-19, then imm4 in bits 0-3.
constexpr uint32_t arm_imm12_imm4(uint32_t word) { return ((word >> 4) & 0xFFF0) | (word & 0xF); }
