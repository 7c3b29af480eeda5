// Writing the module file: the program's sections at their link addresses, the fixed-up
// relocation table at the start of .bss with its zero fill, and the loader prologue.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "elf_file.h"
#include "relocation_table.h"
#include "step_result.h"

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

// Turns every table word into the image offset of the word it names. The fault names a word
// that refers to a section the ELF file does not have.
StepResult<Done> fix_up_relocations(RelocationTable& table, const SectionLayout& layout,
                                    const std::string& elf_path);

// Takes out of a fixed-up table every word at one of `constant_words` (image offsets, sorted):
// words that hold a constant rather than an address within the image.
void leave_out_constant_words(RelocationTable& table, std::span<const uint32_t> constant_words);

// Goes through the sections of a checked image and makes every write to the open module file,
// in this order: sections, table, zero fill, header. The table is fixed up, and the words at
// `constant_words` are left out of it, on the way. The fault is the write or the check that
// stopped it; the caller closes the file.
StepResult<Done> write_module(const ElfFile& elf, RelocationTable& table,
                              std::span<const uint32_t> constant_words, FILE* module,
                              const std::string& module_path);
