// Stubs that the ARM linker writes into the program itself: interworking stubs
// (__NAME_from_arm, __NAME_from_thumb) and long-branch veneers (__NAME_veneer). Some load the
// target's absolute address from a word of their own, for which the linker writes no relocation
// record even under --emit-relocs; a module made from such a program jumps to the link address.
// They are found through the ELF symbol table and its mapping symbols ($a, $t, $d).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "elf_file.h"

struct LinkerStub {
  std::string name;      // the stub's symbol
  uint32_t stub_offset;  // image offset of the stub's first byte
  uint32_t word_offset;  // image offset of its word that holds an absolute address
  uint32_t word;         // that word's value, the link address the stub jumps to
};

// The stubs of the image whose address word is not among `relocated_offsets` (the image offsets
// of every word the module relocates, in any order), in image order. An image without a symbol
// table, or whose symbol table or names lie outside the file, yields none; nothing outside the
// image is read.
std::vector<LinkerStub> find_unrelocated_stubs(const ElfFile& elf, std::span<const uint32_t> relocated_offsets);

// What is wrong with one such stub and what to do, as one line without its line end.
std::string stub_description(const LinkerStub& stub);
