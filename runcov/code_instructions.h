// The instructions of an ELF file's code, found through its mapping symbols ($a ARM, $t Thumb,
// $d data), and which of them are conditional branches: coverage counts them as lines, and
// those as branches too.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "elf_file.h"

struct CodeInstruction {
  uint32_t address = 0;  // link address
  uint8_t size = 0;      // 2 or 4
  // Executed on a condition and able to change the pc: B<cond> (and BL<cond>), CBZ, CBNZ, and in
  // ARM code or a Thumb IT block a conditional BX, BLX, load of the pc (LDR, LDM and POP with
  // the pc), or data processing into the pc.
  bool conditional_branch = false;
};

// Whether one instruction is a conditional branch. ARM: the word. Thumb: the first halfword and,
// for 32-bit instructions, the second; in_it_block says an IT instruction makes it conditional.
bool is_conditional_arm_branch(uint32_t word);
bool is_conditional_thumb_branch(uint16_t first, uint16_t second, bool in_it_block);

// The instructions of every executable section, in address order. Code before a section's first
// mapping symbol, and data ($d) such as literal pools, hold none.
std::vector<CodeInstruction> code_instructions(const ElfFile& elf);
