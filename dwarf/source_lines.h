// What an ELF file's DWARF says about its code, read with elfutils' libdw: the source line of
// every address of code, and the functions with their entries and first lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "step_result.h"
#include "symbol_table.h"

// Link addresses [start, end) that a line of a source file produced.
struct LineRange {
  uint32_t start = 0;
  uint32_t end = 0;
  uint32_t file = 0;  // index into SourceLines::files
  int32_t line = 0;
};

struct SourceFunction {
  std::string name;  // the linkage name where there is one (C++), else the name
  uint32_t file = 0;
  int32_t line = 0;  // the line of its declaration, where it starts
  uint32_t entry = 0;
  uint32_t start = 0;  // the stretch of code that holds the entry
  uint32_t end = 0;
};

struct SourceLines {
  std::vector<std::string> files;  // absolute, normal paths
  std::vector<LineRange> ranges;   // in address order
  std::vector<SourceFunction> functions;
};

// The line tables of every compilation unit (DWARF 2 to 5): every row, is_stmt or not, gives its
// addresses up to the next row to its line; rows of line 0 belong to no line. Paths are made
// absolute from the unit's compilation directory. The functions are the subprograms with code,
// named as the ELF's function symbol at their entry where that differs (a constructor's
// variants); addresses have bit 0 (Thumb) cleared. Code the link discarded keeps its DWARF at
// address 0, where the program's first function lies: a function at 0 is kept only when the
// ELF's function symbol there is as long, and a line sequence at 0 only when a kept function of
// its unit starts there.
StepResult<SourceLines> read_source_lines(const std::string& elf_path, const SymbolTable& symbols);

// The line range that holds a link address; none outside every range.
const LineRange* line_range_at(const std::vector<LineRange>& ranges, uint32_t address);
