// Writing the module file: the program's sections at their link addresses, the fixed-up
// relocation table at the start of .bss with its zero fill, and the loader prologue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "elf_image.h"
#include "relocation_listing.h"

// Link addresses gathered by the section scan; when a name occurs twice the later header wins.
struct SectionLayout {
  uint32_t text_address = 0;
  uint32_t data_address = 0;
  uint32_t rodata_address = 0;
  uint32_t bss_address = 0;
  uint32_t bss_size = 0;
  bool has_text = false;
  bool has_data = false;
  bool has_rodata = false;
  bool has_bss = false;
};

// The table is written this many words at a time from a buffer on the stack (64 KB): few enough
// writes that their count does not show beside one write of the whole table.
constexpr size_t TABLE_PIECE_WORDS = 16384;

// Turns every table word into the image offset of the word it names; ends the process when a
// word refers to a section that the ELF file does not have.
void fix_up_relocations(RelocationTable& table, const SectionLayout& layout,
                        const char* elf_path);

// Goes through the sections of a checked image and makes every write to the open module file,
// in this order: sections, table, zero fill, header. The caller closes the file.
void write_module(const CheckedElf& elf, const char* elf_path, RelocationTable& table,
                  FILE* module, const char* module_path);
