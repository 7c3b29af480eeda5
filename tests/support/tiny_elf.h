// Writes small ELF32 little-endian files from a short description: a header, the contents of
// each section, a section-name table and the section headers, in that order in the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TinySection {
  std::string name;  // empty: sh_name 0
  uint32_t type = 1;  // SHT_PROGBITS
  uint32_t flags = 0x6;  // SHF_ALLOC | SHF_EXECINSTR
  uint32_t addr = 0;
  std::string contents;  // placed in the file unless the type is SHT_NOBITS (8)
  std::optional<uint32_t> size;    // sh_size; defaults to the length of the contents
  std::optional<uint32_t> offset;  // sh_offset; defaults to where the contents were placed
  uint32_t link = 0;               // sh_link: a symbol table's string table
  uint32_t info = 0;               // sh_info: a relocation section's target
};

struct TinySymbol {
  std::string name;  // empty: st_name 0
  uint32_t value = 0;
  uint32_t size = 0;
  uint16_t shndx = 1;  // the first section after the null one; 0 undefined, 0xfff1 absolute
  unsigned char type = 0;  // st_info's symbol type: 0 none, 1 object, 2 function
  std::optional<uint32_t> name_offset = std::nullopt;  // st_name; defaults to where the name was placed
};

struct TinyElf {
  uint32_t entry = 0;
  std::vector<TinySection> sections;  // after the null section header; .shstrtab comes last
  // Overrides for damaged files.
  std::optional<uint32_t> shoff;
  std::optional<uint16_t> shnum;
  std::optional<uint16_t> shentsize;
  std::optional<uint16_t> shstrndx;
};

std::string build_elf(const TinyElf& elf);

TinySection text_section(const std::string& contents);
TinySection progbits_section(const std::string& name, uint32_t addr, const std::string& contents);
TinySection bss_section(uint32_t addr, uint32_t size);
// A symbol table (null symbol first) and its string table, for section indexes
// `symtab_index` and `symtab_index` + 1; the symbol table's sh_link names the second.
std::vector<TinySection> symbol_table_sections(const std::vector<TinySymbol>& symbols, uint32_t symtab_index);

struct TinyRelocation {
  uint32_t offset;  // r_offset: the link address of the word
  uint32_t type;    // 2 R_ARM_ABS32, 38 R_ARM_TARGET1
  uint32_t symbol;  // the symbol's number in the table, the null symbol being 0
};

// A relocation section (SHT_REL) for the section at `target_index`, its symbols in the table at
// `symtab_index`.
TinySection rel_section(const std::string& name, uint32_t target_index, uint32_t symtab_index,
                        const std::vector<TinyRelocation>& records);

// Little-endian words as bytes, for contents and expected module bytes.
std::string le_words(const std::vector<uint32_t>& words);

// A usual small program: .text at 0 (entry 0x10 below its 0x40 bytes), .rodata at 0x40,
// .data at 0x80, .bss at 0x100 of 0x20 bytes, and an unnamed allocated section at 0xC0.
TinyElf usual_program();

// usual_program() with a section of type SHT_INIT_ARRAY at 0xD0 holding 0x10, and a symbol
// table (index 7): 1 OPXMod_Load (a function at load_value), 2 stack_size (absolute, 0x1234),
// 3 hook (undefined), 4 table (an object at 0x84). With records, relocation sections for .text
// (0x20 table, 0x24 stack_size, 0x30 hook, 0x28 the null symbol), .data (0x84 R_ARM_TARGET1
// stack_size, 0x80 OPXMod_Load) and the SHT_INIT_ARRAY section (0xD0 OPXMod_Load).
TinyElf usual_program_with_symbols(bool with_records, uint32_t load_value);

// Expected module files: the loader prologue with its four parameter words, and bytes placed at
// an image offset (156 + the offset in the file), the module growing with zeros as needed.
std::string expected_header(uint32_t table_start, uint32_t table_end, uint32_t bss_end,
                            uint32_t entry);
void paste_at_image_offset(std::string& module, uint32_t image_offset, const std::string& bytes);

// The given header followed by the copied sections of usual_program(), without table or fill.
std::string usual_module(const std::string& header);
