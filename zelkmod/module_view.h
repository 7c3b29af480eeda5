// A module file as bytes in memory: its prologue, its four parameter words, its image and its
// relocation table, read through bounds-checked helpers only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "module_header.h"

// Little-endian word at a byte offset of the bytes; nothing when it reaches past their end.
std::optional<uint32_t> word_at(std::string_view bytes, uint64_t offset);

// Why the bytes are no module, as the end of "FILE is ...": an ELF file (to be converted first),
// an empty file, one shorter than the prologue, or one whose prologue is mostly not the standard
// one. Empty when they are a module; a few changed prologue words are the check's to report.
std::string why_not_a_module(std::string_view bytes);

// The header's 39 words; nothing when the module is shorter than the prologue.
std::optional<ModuleHeader> read_module_header(std::string_view module);

// The image: every byte after the prologue (empty for a module shorter than it).
std::string_view module_image(std::string_view module);

// The prologue words, by number, that differ from the standard prologue (words 1 to 4 are the
// module's own and never differ).
std::vector<int> prologue_differences(const ModuleHeader& header);

// The relocation table as the prologue walks it: the words from reloc_table_start up to
// reloc_table_end, when both are word-aligned, in order and within the image; nothing otherwise.
std::optional<std::vector<uint32_t>> table_entries(std::string_view module);

// An entry point with bit 0 set is entered in Thumb state.
inline bool is_thumb_entry(uint32_t entry_offset) { return (entry_offset & 1) != 0; }

// Words of the header as they stand in the file, by word number.
uint32_t header_word(const ModuleHeader& header, int word);
