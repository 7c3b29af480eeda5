/*
 * Turns a run's blocks into lcov records and totals. read_coverage_sources reads, once per ELF,
 * its line tables, its instructions and its functions by entry. coverage_tracefile spreads each
 * block's counts over the instructions it covers, then gathers them into per-file lines, branches
 * and function entries, keeping only files in scope. add_to_tracefile_file merges those records
 * into any tracefile already on disk and rewrites it whole.
 */
#include "run_coverage.h"


#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "input_file.h"
#include "output_file.h"
#include "source_path.h"
#include "tracefile_reader.h"

namespace {

// Per instruction: how often it ran, and for a conditional branch how often the run jumped and
// how often it went on after it.
struct InstructionCounts {
  // Each vector is indexed like the instruction list given to count_instructions.
  std::vector<uint64_t> runs;
  std::vector<uint64_t> jumps;
  std::vector<uint64_t> falls_through;
};

// Blocks lie at run addresses, so subtracting code_base gives link addresses. The first
// instruction is found by binary search, which relies on the instructions being sorted by address.
// Example: block 0x8100 of size 8 with code_base 0x8000 covers link [0x100, 0x108), so the
// instructions at 0x100 and 0x104 each gain the block's runs.
InstructionCounts count_instructions(const std::vector<CodeInstruction>& instructions,
                                     const std::vector<RanBlock>& blocks, uint32_t code_base) {
  InstructionCounts counts{std::vector<uint64_t>(instructions.size()), std::vector<uint64_t>(instructions.size()),
                           std::vector<uint64_t>(instructions.size())};
  for (const RanBlock& block : blocks) {
    if (block.address < code_base) continue;  // the prologue, below the image
    uint32_t start = block.address - code_base, end = start + block.size;
    auto first = std::lower_bound(instructions.begin(), instructions.end(), start,
                                  [](const CodeInstruction& i, uint32_t a) { return i.address < a; });
    // Stays SIZE_MAX when no instruction lies in the block, such as one running in $d data.
    size_t last = SIZE_MAX;
    for (size_t i = static_cast<size_t>(first - instructions.begin());
         i < instructions.size() && instructions[i].address < end; ++i) {
      counts.runs[i] += block.runs;
      last = i;
    }
    // A branch ends its block: the next block began at its target or after it.
    if (last != SIZE_MAX && instructions[last].conditional_branch &&
        instructions[last].address + instructions[last].size == end) {
      // When the block ends before the branch's end, its way on belongs to no branch and is not
      // counted.
      counts.jumps[last] += block.jumps;
      counts.falls_through[last] += block.falls_through;
    }
  }
  return counts;
}

// Whether a file of the line tables goes into the tracefile.
std::vector<bool> files_in_scope(const std::vector<std::string>& files, const std::string& root) {
  std::vector<bool> kept;
  for (const std::string& file : files) {
    std::error_code error;
    // The error_code overload keeps a missing or unreadable path from throwing; it just yields
    // false.
    kept.push_back(path_is_under(file, root) && std::filesystem::is_regular_file(file, error));
  }
  return kept;
}

}  // namespace

StepResult<CoverageSources> read_coverage_sources(const std::string& elf_path, const ElfFile& elf) {
  StepResult<SourceLines> lines = read_source_lines(elf_path, elf.symbols);
  if (failed(lines)) return fault_of<CoverageSources>(lines);
  CoverageSources sources;
  sources.lines = std::move(lines.value);
  sources.instructions = code_instructions(elf);
  for (const SourceFunction& function : sources.lines.functions)
    sources.functions.try_emplace(function.entry, FunctionSpan{function.start, function.end});
  return {std::move(sources), ""};
}

Tracefile coverage_tracefile(const CoverageSources& sources, const std::vector<RanBlock>& blocks, uint32_t code_base,
                             const CoverageScope& scope) {
  const std::vector<CodeInstruction>& instructions = sources.instructions;
  InstructionCounts counts = count_instructions(instructions, blocks, code_base);
  std::vector<bool> kept = files_in_scope(sources.lines.files, scope.source_root);

  // Per file: each line's highest count, and its branches in address order.
  std::vector<std::map<int32_t, int64_t>> lines(kept.size());
  std::vector<SourceRecord> records(kept.size());
  std::map<std::pair<uint32_t, int32_t>, int32_t> branches_on_line;
  for (size_t i = 0; i < instructions.size(); ++i) {
    // Instructions with no line range, or in a file out of scope, add nothing.
    const LineRange* range = line_range_at(sources.lines.ranges, instructions[i].address);
    if (!range || !kept[range->file]) continue;
    int64_t& line = lines[range->file][range->line];
    // The highest count, not the sum: a line with instructions run 3 and 5 times reads 5.
    line = std::max(line, static_cast<int64_t>(counts.runs[i]));
    if (!instructions[i].conditional_branch) continue;
    // Instructions go in address order, so the first branch on a line is block 0 and the next one
    // is block 1.
    int32_t block = branches_on_line[{range->file, range->line}]++;
    bool ran = counts.runs[i] > 0;
    std::vector<BranchCount>& branches = records[range->file].branches;
    branches.push_back({range->line, block, 0, ran ? static_cast<int64_t>(counts.jumps[i]) : never_ran});
    branches.push_back({range->line, block, 1, ran ? static_cast<int64_t>(counts.falls_through[i]) : never_ran});
  }

  std::map<uint32_t, uint64_t> entries;
  for (const RanBlock& block : blocks)
    if (block.entries > 0 && block.address >= code_base) entries[block.address - code_base] += block.entries;
  std::vector<std::vector<FunctionCount>> functions(kept.size());
  for (const SourceFunction& function : sources.lines.functions) {
    if (!kept[function.file]) continue;
    auto found = entries.find(function.entry);
    // A function whose entry never ran is still listed, with count 0.
    functions[function.file].push_back(
        {function.line, function.name, found == entries.end() ? 0 : static_cast<int64_t>(found->second)});
  }

  Tracefile tracefile;
  for (size_t file = 0; file < kept.size(); ++file) {
    // A file with no line gets no record, even if it has functions.
    if (lines[file].empty()) continue;
    SourceRecord& record = records[file];
    for (const auto& [line, count] : lines[file]) record.lines.push_back({line, count});
    record.functions = distinct_functions(std::move(functions[file]));
    add_source_record(tracefile, {sources.lines.files[file], scope.test_name}, ordered_record(std::move(record)));
  }
  return tracefile;
}

CoverageTotals coverage_totals(const Tracefile& tracefile) {
  CoverageTotals totals;
  for (const auto& [key, record] : tracefile) {
    ++totals.files;
    for (const TracefileLine& line : record.lines) {
      ++totals.lines;
      totals.lines_hit += line.count > 0;
    }
    for (const FunctionCount& function : record.functions) {
      ++totals.functions;
      totals.functions_hit += function.count > 0;
    }
    for (const BranchCount& branch : record.branches) {
      ++totals.branches;
      totals.branches_hit += branch.taken > 0;
    }
  }
  return totals;
}

StepResult<Done> add_to_tracefile_file(const std::string& path, Tracefile records) {
  std::error_code error;
  if (std::filesystem::exists(path, error)) {
    // A tracefile may well outgrow any module.
    StepResult<FileBytes> existing = read_input_file(path, uint64_t(1) << 32);
    if (failed(existing)) return fault_of<Done>(existing);
    TracefileRead read = read_tracefile(std::string_view(existing.value.data(), existing.value.size()));
    // Nothing has been written yet, so the existing file is untouched.
    if (!read.fault.empty())
      return fault<Done>(path + ": " + read.fault + ": not a tracefile to add to; it is left as it was");
    add_tracefile(read.tracefile, std::move(records));
    // The merged records, the old ones with the new added, are what gets written.
    records = std::move(read.tracefile);
  }
  return replace_file(path, [&](std::FILE* stream) { return write_tracefile(stream, records); });
}
