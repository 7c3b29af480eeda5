// A module file parsed once: its bytes, its prologue with the four parameter words, its image and
// its relocation table, read through bounds-checked helpers only. Every zelkmod step takes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input_file.h"
#include "module_header.h"
#include "step_result.h"

struct ModuleFile {
  FileBytes bytes;  // the whole file
  std::string name;         // the path, for messages
  ModuleHeader header{};    // the file's first MODULE_HEADER_SIZE bytes
  // The relocation table as the prologue walks it: the words from reloc_table_start up to
  // reloc_table_end, when both are word-aligned, in order and within the image; nothing otherwise.
  std::optional<std::vector<uint32_t>> entries;
};

inline std::string_view file_bytes(const ModuleFile& module) { return {module.bytes.data(), module.bytes.size()}; }

// The image: every byte after the prologue.
inline std::string_view module_image(const ModuleFile& module) {
  return file_bytes(module).substr(MODULE_HEADER_SIZE);
}

// Why the bytes are no module, as the end of "FILE is ...": an ELF file (to be converted first),
// an empty file, one shorter than the prologue, or one whose prologue is mostly not the standard
// one. Empty when they are a module; a few changed prologue words are the check's to report.
std::string why_not_a_module(std::string_view bytes);

// The module that the bytes make; the fault is "\"NAME\" is " and why they are none.
StepResult<ModuleFile> parse_module(FileBytes bytes, std::string name);

// A module file's bytes through the bounded reader. A file that does not exist draws a second
// line on where a module comes from, since a module project's test that meets none was run
// after a build that made none.
StepResult<FileBytes> read_module_bytes(const std::string& path);

// Reads the named file through the bounded reader and parses it.
StepResult<ModuleFile> load_module(const std::string& path);

// The prologue words, by number, that differ from the standard prologue (words 1 to 4 are the
// module's own and never differ).
std::vector<int> prologue_differences(const ModuleHeader& header);

// An entry point with bit 0 set is entered in Thumb state.
inline bool is_thumb_entry(uint32_t entry_offset) { return (entry_offset & 1) != 0; }
