// The 156-byte ARM loader prologue at the start of every module file.
#pragma once

#include <array>
#include <cstdint>

constexpr uint32_t MODULE_HEADER_SIZE = 156;
constexpr int MODULE_HEADER_WORDS = 39;

// The prologue's 39 words. When the module is entered at its first byte, the code adds the image
// base (load address + 156) to every image word the table names, clears the table's space within
// .bss and jumps to the entry point. Only the four parameter words differ between modules.
struct ModuleHeader {
  uint32_t branch_over_parameters;
  uint32_t reloc_table_start;  // image offset of the first table entry: the .bss address
  uint32_t reloc_table_end;    // image offset just past the last table entry
  uint32_t bss_end;            // image offset of the end of .bss
  uint32_t entry_offset;       // image offset of the entry point
  uint32_t code[32];
  uint32_t prefix_words[2];  // receive the two words below the load address at load time
};
static_assert(sizeof(ModuleHeader) == MODULE_HEADER_SIZE);

// The template with the four parameter words set.
ModuleHeader make_module_header(uint32_t reloc_table_start, uint32_t reloc_table_end,
                                uint32_t bss_end, uint32_t entry_offset);

// The header's words by number, as they stand in the file, and the header they make: the one
// map between word numbers and fields.
std::array<uint32_t, MODULE_HEADER_WORDS> header_words(const ModuleHeader& header);
ModuleHeader header_from_words(const std::array<uint32_t, MODULE_HEADER_WORDS>& words);

// The word of that number, 0 to 38.
uint32_t header_word(const ModuleHeader& header, int word);

// The header as it stands in the file: every word little-endian.
std::array<unsigned char, MODULE_HEADER_SIZE> module_header_bytes(const ModuleHeader& header);
