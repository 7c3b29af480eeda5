#include "branch_stats.h"

#include <algorithm>

#include "report_text.h"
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

// Makes the entries of one block's arcs, fall-through arcs left out, counts them into
// function_tally with -f, and hands each to `keep`.
template <typename Keep>
static void make_branch_entries(const FunctionGraph* graph, int32_t block, Keep keep) {
  int32_t block_count = graph->blocks[block].count;
  for (const Arc& arc : successors(*graph, block)) {
    if (arc.is_fall_through) continue;
    BranchInfo entry{branch_percent(arc.count, block_count), arc.is_call_arc};
    if (run_options.function_totals) count_branch_entry(&function_tally, entry);
    keep(entry);
  }
}

void branch_percentages(const FunctionGraph* graph, int32_t block, FileBranches& branches,
                        int32_t line) {
  bool kept = line >= 1 && line < branches.line_limit;
  make_branch_entries(graph, block, [&](const BranchInfo& entry) {
    if (kept) branches.entries.push_back({entry.percent, static_cast<uint64_t>(line), entry.is_call});
  });
}

void tally_function_line(bool line_is_code, int64_t line_count, int32_t block_count) {
  if (!line_is_code) ++function_tally.lines;
  if (line_count == 0 && block_count != 0) ++function_tally.lines_run;
}

// The branch and call lines of a function's or a file's summary.
static void append_branch_summary(std::string& text, const CoverageTally& t, std::string_view in_what,
                                  std::string_view name) {
  if (t.branches > 0) {
    append_share_of(text, coverage_share(t.branches_run, t.branches), t.branches);
    text += "branches executed";
    end_summary_line(text, in_what, name);
    append_share_of(text, coverage_share(t.branches_taken, t.branches), t.branches);
    text += "branches taken at least once";
  } else {
    text += "No branches";
  }
  end_summary_line(text, in_what, name);
  if (t.calls > 0) {
    append_share_of(text, coverage_share(t.calls_run, t.calls), t.calls);
    text += "calls executed";
  } else {
    text += "No calls";
  }
  end_summary_line(text, in_what, name);
}

void print_function_totals() {
  const CoverageTally& t = function_tally;
  // The function's lines in one write, and in one allocation: each line takes under 64
  // characters besides the name.
  std::string text;
  text.reserve(4 * (64 + tally_function.size()));
  if (t.lines > 0) {
    append_share_of(text, coverage_share(t.lines_run, t.lines), t.lines);
    text += "source lines executed";
  } else {
    text += "No executable source lines";
  }
  end_summary_line(text, " in function ", tally_function);
  if (run_options.show_branches) append_branch_summary(text, t, " in function ", tally_function);
  write_text(stdout, text);
}

void print_file_branch_summary(const CoverageTally& t, const std::string& source_path) {
  std::string text;
  text.reserve(3 * (64 + source_path.size()));
  append_branch_summary(text, t, " in file ", source_path);
  write_text(stdout, text);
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
