#include "branch_stats.h"

#include <cinttypes>

#include "run.h"

CoverageTally function_tally;
std::string_view tally_function;

int64_t branch_percent(int32_t arc_count, int32_t block_count) {
  if (block_count == 0) return -1;
  int64_t whole = block_count;
  return (100 * static_cast<int64_t>(arc_count) + whole / 2) / whole;
}

void count_branch_entry(CoverageTally* tally, const BranchInfo& entry) {
  if (entry.is_call) {
    ++tally->calls;
    if (entry.percent != -1) ++tally->calls_run;
  } else {
    ++tally->branches;
    if (entry.percent != -1) ++tally->branches_run;
    if (entry.percent > 0) ++tally->branches_taken;
  }
}

void branch_percentages(const FunctionGraph* graph, int32_t block, LineBranches& line_branches,
                        int32_t line) {
  const BlockInfo& info = graph->blocks[block];
  for (const Arc* arc = info.out_arcs; arc; arc = arc->next_out) {
    if (arc->is_fall_through) continue;
    BranchInfo entry{branch_percent(arc->count, info.count), arc->is_call_arc};
    if (run_options.function_totals) count_branch_entry(&function_tally, entry);
    // A file without line words has no lists; entries anchored at line 0 are never shown anyway.
    if (line >= 0 && static_cast<size_t>(line) < line_branches.size()) {
      line_branches[line].push_back(entry);
    }
  }
}

void tally_function_line(bool line_is_code, int64_t line_count, int32_t block_count) {
  if (!line_is_code) ++function_tally.lines;
  if (line_count == 0 && block_count != 0) ++function_tally.lines_run;
}

void print_function_totals() {
  const CoverageTally& t = function_tally;
  int name_length = static_cast<int>(tally_function.size());
  const char* name = tally_function.data();
  if (t.lines > 0) {
    std::printf("%6.2f%% of %d source lines executed in function %.*s\n", coverage_share(t.lines_run, t.lines),
                t.lines, name_length, name);
  } else {
    std::printf("No executable source lines in function %.*s\n", name_length, name);
  }
  if (!run_options.show_branches) return;
  if (t.branches > 0) {
    std::printf("%6.2f%% of %d branches executed in function %.*s\n",
                coverage_share(t.branches_run, t.branches), t.branches, name_length, name);
    std::printf("%6.2f%% of %d branches taken at least once in function %.*s\n",
                coverage_share(t.branches_taken, t.branches), t.branches, name_length, name);
  } else {
    std::printf("No branches in function %.*s\n", name_length, name);
  }
  if (t.calls > 0) {
    std::printf("%6.2f%% of %d calls executed in function %.*s\n", coverage_share(t.calls_run, t.calls),
                t.calls, name_length, name);
  } else {
    std::printf("No calls in function %.*s\n", name_length, name);
  }
}

void print_file_branch_summary(const CoverageTally& t, const std::string& source_path) {
  const char* path = source_path.c_str();
  if (t.branches > 0) {
    std::printf("%6.2f%% of %d branches executed in file %s\n", coverage_share(t.branches_run, t.branches),
                t.branches, path);
    std::printf("%6.2f%% of %d branches taken at least once in file %s\n",
                coverage_share(t.branches_taken, t.branches), t.branches, path);
  } else {
    std::printf("No branches in file %s\n", path);
  }
  if (t.calls > 0) {
    std::printf("%6.2f%% of %d calls executed in file %s\n", coverage_share(t.calls_run, t.calls), t.calls,
                path);
  } else {
    std::printf("No calls in file %s\n", path);
  }
}

void write_branch_lines(FILE* listing, const std::vector<BranchInfo>& entries) {
  int number = 0;
  for (const BranchInfo& entry : entries) {
    if (entry.is_call) {
      if (entry.percent == -1) {
        std::fprintf(listing, "call %d never executed\n", number);
      } else {
        std::fprintf(listing, "call %d returns = %" PRId64 "%%\n", number, 100 - entry.percent);
      }
    } else if (entry.percent == -1) {
      std::fprintf(listing, "branch %d never executed\n", number);
    } else {
      std::fprintf(listing, "branch %d taken = %" PRId64 "%%\n", number, entry.percent);
    }
    ++number;
  }
}
