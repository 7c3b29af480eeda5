// What the memory checks read of the ELF once for every run: newlib's allocator and its string
// and memory functions by their symbols, the code and read-only data by their sections' flags,
// the runtime's heap, and the symbols and line tables that name a place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "elf_file.h"
#include "elf_symbols.h"
#include "source_lines.h"
#include "step_result.h"

enum class AllocatorCall { malloc, free, realloc, calloc, memalign, usable_size };

// An allocator function's entry (link address) and the register of its first argument: r0 for
// malloc, r1 for _malloc_r, whose first is the reentrancy structure.
struct AllocatorEntry {
  uint32_t address = 0;
  AllocatorCall call = AllocatorCall::malloc;
  int first_argument = 0;
};

struct LinkRange {
  uint32_t start = 0, end = 0;  // [start, end), link addresses
  bool code = false;            // of a read-only range: code rather than data
};

struct MemcheckSources {
  std::vector<AllocatorEntry> allocator;
  std::vector<LinkRange> string_functions;  // sorted
  std::vector<LinkRange> read_only;         // code and read-only data, sorted
  std::optional<LinkRange> heap;            // the runtime's zelk_heap
  std::vector<ElfSymbol> symbols;
  SourceLines lines;
};

// The allocator's functions of a symbol table by name (the plain C names, newlib's reentrant
// ones and C++'s operator new and delete), and newlib's string and memory functions.
MemcheckSources allocator_and_string_functions(const SymbolTable& symbols);

// All but the line tables: the allocator's and the string functions, the read-only ranges, the
// heap and the symbols.
MemcheckSources memcheck_sources_of(const ElfFile& elf);
// With the line tables of the ELF at elf_path; an ELF without them gives none, and the symbols
// still name places.
StepResult<MemcheckSources> read_memcheck_sources(const std::string& elf_path, const ElfFile& elf);

// "file.c:12", the line of the code at a link address; empty where the line tables give none.
std::string source_line_at(const MemcheckSources& sources, uint32_t link_address);
// Whether the code at a link address is the program's own: it has a source line, and that line
// is not in the sources of the C library or the C++ runtime, whose own blocks live as long as they.
bool own_code_at(const MemcheckSources& sources, uint32_t link_address);
// The function or object at or before a link address, by name; empty where there is none.
std::string symbol_name_at(const MemcheckSources& sources, uint32_t link_address);
// "main (file.c:12)", "main", or empty.
std::string place_at(const MemcheckSources& sources, uint32_t link_address);

// The range that holds the address, if any.
const LinkRange* range_at(const std::vector<LinkRange>& ranges, uint32_t address);
