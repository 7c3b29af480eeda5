#include "branch_stats.h"

#include <cstring>

#include "report_text.h"

static_assert(sizeof(LineBranch) == 12);

int64_t branch_percent(int32_t arc_count, int32_t block_count) {
  if (block_count == 0) return -1;
  int64_t whole = block_count;
  return (100 * static_cast<int64_t>(arc_count) + whole / 2) / whole;
}

void count_branch_entry(CoverageTally& tally, const BranchInfo& entry) {
  if (entry.is_call) {
    ++tally.calls;
    if (entry.percent != -1) ++tally.calls_run;
  } else {
    ++tally.branches;
    if (entry.percent != -1) ++tally.branches_run;
    if (entry.percent > 0) ++tally.branches_taken;
  }
}

void branch_percentages(const FunctionGraph& graph, int32_t block, int32_t line, int32_t line_limit,
                        std::vector<LineBranch>& entries, CoverageTally* function_tally) {
  bool kept = line >= 1 && line < line_limit;
  int32_t block_count = graph.blocks[block].count;
  for (const Arc& arc : successors(graph, block)) {
    if (arc.is_fall_through) continue;
    // The percentage costs a division, and only the function's tally needs it here.
    if (function_tally) count_branch_entry(*function_tally, {branch_percent(arc.count, block_count), arc.is_call_arc});
    if (kept) {
      // Made aside and copied whole: made in place, its bit fields were read from the list's
      // fresh memory first, which faulted its pages in twice (620 page faults more for tarn -b -f,
      // 4,896 against 5,519, and 660 for tarn-lcov: `bash bench/run_benchmarks.sh 1 instructions`).
      LineBranch entry{arc.count, block_count, static_cast<uint32_t>(line), arc.is_call_arc};
      std::memcpy(&entries.emplace_back(), &entry, sizeof entry);
    }
  }
}

void tally_function_line(CoverageTally& tally, bool line_is_code, int64_t line_count, int32_t block_count) {
  if (!line_is_code) ++tally.lines;
  if (line_count == 0 && block_count != 0) ++tally.lines_run;
}

char* format_branch_line(char* out, int number, int64_t percent, bool is_call) {
  // The longest line: "branch ", 11 characters of number, " taken = ", 20 of percent, "%\n".
  out = format_text(out, is_call ? "call " : "branch ");
  out = format_decimal(out, number);
  if (percent == -1) return format_text(out, " never executed\n");
  out = format_text(out, is_call ? " returns = " : " taken = ");
  out = format_decimal(out, is_call ? 100 - percent : percent);
  return format_text(out, "%\n");
}
