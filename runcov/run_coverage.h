// The coverage of a module's run as lcov tracefile records: which source lines, functions and
// conditional branches of its ELF the run reached, and how often, added to a tracefile on disk.
#pragma once

#include <string>
#include <vector>

#include "code_instructions.h"
#include "elf_file.h"
#include "coverage_observer.h"
#include "source_lines.h"
#include "tracefile.h"

// What coverage needs of the ELF, read once for every run.
struct CoverageSources {
  SourceLines lines;
  std::vector<CodeInstruction> instructions;
  FunctionStarts functions;  // the emulator's watch: every function by entry
};

StepResult<CoverageSources> read_coverage_sources(const std::string& elf_path, const ElfFile& elf);

// Which source files a tracefile takes, and the name it gives the records.
struct CoverageScope {
  std::string source_root;  // absolute and normal: only files under it are written
  std::string test_name;
};

// The records of the run's blocks (at run addresses; link address 0 lies at code_base): for every
// source file under the root that exists on disk, every line with an instruction, at the
// highest count of its instructions; every function, at its entries; and for every conditional
// branch, numbered on its line in address order as blocks 0, 1, ..., branch 0 taken and branch 1
// not taken ("-" for both when it never ran).
Tracefile coverage_tracefile(const CoverageSources& sources, const std::vector<RanBlock>& blocks, uint32_t code_base,
                             const CoverageScope& scope);

// Lines, functions and branches of a tracefile, found and hit.
struct CoverageTotals {
  size_t files = 0;
  int64_t lines = 0, lines_hit = 0, functions = 0, functions_hit = 0, branches = 0, branches_hit = 0;
};
CoverageTotals coverage_totals(const Tracefile& tracefile);

// Adds the records to the tracefile at path (made when there is none) and writes it anew, in
// one step (a file beside it renamed over it); a fault when the file there is not a tracefile,
// which stays as it was, or when it cannot be written.
StepResult<Done> add_to_tracefile_file(const std::string& path, Tracefile records);
