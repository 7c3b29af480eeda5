#include "source_records.h"

#include <algorithm>
#include <tuple>

namespace {

int64_t not_below_zero(int64_t count) { return count < 0 ? 0 : count; }

}  // namespace

SourceRecord make_source_record(FileCoverage& coverage) {
  SourceRecord record;
  record.lines.reserve(coverage.lines.counts.size());
  for_each_code_line(coverage.lines,
                     [&](int32_t line, int64_t count) { record.lines.push_back({line, not_below_zero(count)}); });

  // tarn -b lists a line's entries in the order the walk made them; the walk meets lines in any
  // order, so the entries are put in line order keeping that order within a line.
  record.branches.reserve(coverage.branches.size());
  for (const LineBranch& b : coverage.branches) {
    if (b.is_call) continue;
    int64_t taken = b.block_count == 0 ? never_ran : not_below_zero(b.arc_count);
    record.branches.push_back({static_cast<int32_t>(b.line), 0, 0, taken});
  }
  auto by_line = [](const BranchCount& a, const BranchCount& b) { return a.line < b.line; };
  if (!std::is_sorted(record.branches.begin(), record.branches.end(), by_line))
    std::stable_sort(record.branches.begin(), record.branches.end(), by_line);
  for (size_t i = 0; i < record.branches.size(); ++i) {
    if (i > 0 && record.branches[i - 1].line == record.branches[i].line)
      record.branches[i].number = record.branches[i - 1].number + 1;
  }
  return record;
}

std::vector<FunctionCount> function_counts(std::vector<FunctionStart> functions) {
  std::vector<FunctionCount> counts;
  counts.reserve(functions.size());
  for (const FunctionStart& f : functions)
    counts.push_back({f.first_line, std::string(f.name), not_below_zero(f.entry_count)});
  return distinct_functions(std::move(counts));
}
