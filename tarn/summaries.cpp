/*
 * Builds each summary in a string and writes it with one call: the line summary first, then, when
 * asked, the branch and call summaries, each line ended with the function's or file's name.
 * file_tally gathers the counts of a file summary from the file's line table and branch entries.
 */
#include "summaries.h"

#include <cstdio>
#include <string_view>

#include "report_text.h"

namespace {

// The branch and call lines of a function's or a file's summary.
void append_branch_summary(std::string& text, const CoverageTally& t, std::string_view in_what,
                           std::string_view name) {
  // With no branches one line stands for both branch lines.
  if (t.branches > 0) {
    append_share_of(text, coverage_share(t.branches_run, t.branches), t.branches);
    text += "branches executed";
    end_summary_line(text, in_what, name);
    // The taken share has the same whole as the executed share.
    append_share_of(text, coverage_share(t.branches_taken, t.branches), t.branches);
    text += "branches taken at least once";
  } else {
    text += "No branches";
  }
  // Ends the second branch line or the "No branches" line.
  end_summary_line(text, in_what, name);
  if (t.calls > 0) {
    append_share_of(text, coverage_share(t.calls_run, t.calls), t.calls);
    text += "calls executed";
  } else {
    text += "No calls";
  }
  end_summary_line(text, in_what, name);
}

void append_line_summary(std::string& text, const CoverageTally& t, std::string_view in_what,
                         std::string_view name) {
  if (t.lines > 0) {
    append_share_of(text, coverage_share(t.lines_run, t.lines), t.lines);
    text += "source lines executed";
  } else {
    text += "No executable source lines";
  }
  end_summary_line(text, in_what, name);
}

}  // namespace

void print_function_totals(const FunctionTotals& totals, bool show_branches) {
  // The function's lines in one write, and in one allocation: each line takes under 64
  // characters besides the name.
  std::string text;
  // Four lines at most: the line summary, two branch lines and one call line.
  text.reserve(4 * (64 + totals.name.size()));
  append_line_summary(text, totals.tally, " in function ", totals.name);
  if (show_branches) append_branch_summary(text, totals.tally, " in function ", totals.name);
  write_text(stdout, text);
}

CoverageTally file_tally(const LineTable& lines, const std::vector<LineBranch>& branches) {
  CoverageTally tally;
  // Each line given here has code; a count of 0 is a line with code that never ran.
  for_each_code_line(lines, [&](int32_t, int64_t count) {
    ++tally.lines;
    if (count != 0) ++tally.lines_run;
  });
  // Only entries of the file's lines were kept.
  for (const LineBranch& branch : branches)
    count_branch_entry(tally, BranchInfo{branch.percent(), branch.is_call});
  return tally;
}

void print_file_summary(const CoverageTally& tally, const std::string& source_path, bool show_branches) {
  std::string text;
  text.reserve(4 * (64 + source_path.size()));
  append_line_summary(text, tally, " in file ", source_path);
  if (show_branches) append_branch_summary(text, tally, " in file ", source_path);
  write_text(stdout, text);
}
