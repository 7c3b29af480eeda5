// Branch and call statistics: how often each block's arcs were taken, and the per-function and
// per-file branch, call and line totals.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "flow_graph.h"

// One arc of one block, attached to a source line.
struct BranchInfo {
  int64_t percent = 0;  // share of the block's executions in whole percent; -1 when it never ran
  bool is_call = false;
};

// One entry of the reported file with the line it is attached to, in eight bytes: an object
// can have hundreds of thousands. Lines stop below highest_source_line + 1 < 2^20, and a
// percentage of 32-bit counts needs at most 39 bits with its sign.
struct LineBranch {
  int64_t percent : 43;
  uint64_t line : 20;
  bool is_call : 1;
};

// The entries of the reported file in one list, in the order the walk made them: most lines have
// none, and a list per line cost an allocation for each line that has some.
struct FileBranches {
  std::vector<LineBranch> entries;
  int32_t line_limit = 0;  // only entries of lines 1 up to below the limit are shown, so kept
};

struct CoverageTally {
  int32_t lines = 0;
  int32_t lines_run = 0;
  int32_t branches = 0;
  int32_t branches_run = 0;
  int32_t branches_taken = 0;
  int32_t calls = 0;
  int32_t calls_run = 0;
};

// The function the walk is in and its name inside block_words.
extern CoverageTally function_tally;
extern std::string_view tally_function;

// The part over the whole, times 100, as the summary lines print it.
inline double coverage_share(int32_t part, int32_t whole) {
  return static_cast<double>(part) / whole * 100;
}

// The arc's share of the block's count rounded to the nearest whole percent, halves up, formed in
// 64 bits so that 100 times any 32-bit count fits; -1 when the block never ran.
int64_t branch_percent(int32_t arc_count, int32_t block_count);

// Adds the entries of one block's arcs (fall-through arcs left out) to the list of `line`, and
// with -f counts them into function_tally.
void branch_percentages(const FunctionGraph* graph, int32_t block, FileBranches& branches,
                        int32_t line);
void count_branch_entry(CoverageTally* tally, const BranchInfo& entry);

// With -f, a line word of the reported file as seen before it changes the line's count and flag.
void tally_function_line(bool line_is_code, int64_t line_count, int32_t block_count);

void print_function_totals();
void print_file_branch_summary(const CoverageTally& tally, const std::string& source_path);
// One of those lines, at `out`, which has room for branch_line_room bytes; returns its end.
// `number` counts the line's entries from 0.
constexpr size_t branch_line_room = 64;
char* format_branch_line(char* out, int number, int64_t percent, bool is_call);
