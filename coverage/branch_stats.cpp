#include "branch_stats.h"

#include <algorithm>
#include <cstring>

static_assert(sizeof(LineBranch) == 12);
#include <string_view>

#include "report_text.h"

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
      // fresh memory first, which faulted every page of the list in twice.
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
  auto copy = [&out](std::string_view text) { out = std::copy(text.begin(), text.end(), out); };
  // The longest line: "branch ", 11 characters of number, " taken = ", 20 of percent, "%\n".
  char digits[24];
  char* digits_end = digits + sizeof digits;
  copy(is_call ? "call " : "branch ");
  copy(std::string_view(format_decimal(digits_end, number), digits_end));
  if (percent == -1) {
    copy(" never executed\n");
  } else {
    copy(is_call ? " returns = " : " taken = ");
    copy(std::string_view(format_decimal(digits_end, is_call ? 100 - percent : percent), digits_end));
    copy("%\n");
  }
  return out;
}
