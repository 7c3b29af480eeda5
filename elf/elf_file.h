// An ELF file read once and passed as one value: its bytes, entry point, sections, symbols and
// build attributes. Two rules accept a file: the converter's check of the layout it copies, and
// the companions' check that a file is a 32-bit little-endian ELF file they can read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "elf_image.h"
#include "step_result.h"
#include "symbol_table.h"

struct ElfFile {
  ElfImage image;
  uint32_t entry = 0;
  std::vector<IndexedSection> sections;  // in header order; views of image.bytes
  SymbolTable symbols;                   // names are views of image.bytes
  std::optional<uint32_t> cpu_arch;      // Tag_CPU_arch of the build attributes
};

// The file's sections, symbols and attributes, read leniently from an image that passed one of
// the two checks.
ElfFile read_elf_file(ElfImage image);

// The converter's check of a loaded image: the header's size, the section-header offset, the
// table, the name table, every name and the contents of every section that is copied. The fault
// is the whole message that refuses it.
StepResult<ElfFile> check_elf_image(ElfImage image);

// Why the image cannot be used by the companions: too short for an ELF header, not a 32-bit
// little-endian ELF file, or section headers outside the file. Empty when it can.
std::string elf_problem(const ElfImage& image);

// Reads the named file through the bounded reader and checks it with elf_problem.
StepResult<ElfFile> load_usable_elf(const std::string& path);
