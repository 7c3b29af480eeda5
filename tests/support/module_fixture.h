// Small module files written from their parts: the four parameter words and the image as words,
// behind the standard prologue.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ModuleParts {
  uint32_t reloc_table_start;
  uint32_t reloc_table_end;
  uint32_t bss_end;
  uint32_t entry_offset;
  std::vector<uint32_t> image;  // little-endian words from image offset 0
};

std::string module_file(const ModuleParts& parts);

// A module that returns 42 wherever it is loaded: its code loads a pointer from a literal word
// (the one table entry, image offset 0x0c) and reads 42 through it. Image: code 0x00-0x0b,
// literal 0x0c, 42 at 0x10, .bss 0x14-0x1c holding the table.
ModuleParts answer_module();

// The answer module with the given table entries in place of its own, from 0x14 to the end of
// the image and of .bss.
ModuleParts answer_module_with_table(const std::vector<uint32_t>& entries);

// The word at an index of the module file replaced.
std::string with_word(std::string module, size_t word_index, uint32_t word);

// Modules that print "hi\n" through SYS_WRITE0 and end with exit(3) through SYS_EXIT_EXTENDED:
// in ARM state through SVC 0x123456, in Thumb state through BKPT 0xAB and SVC 0xAB. Their
// addresses are pc-relative, so they need no table entry.
ModuleParts arm_exit_module();
ModuleParts thumb_exit_module();
