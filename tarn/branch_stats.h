// Branch and call statistics: how often each block's arcs were taken, and the tallies of lines,
// branches and calls that the summaries print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "flow_graph.h"

// One arc of one block.
struct BranchInfo {
  int64_t percent = 0;  // share of the block's executions in whole percent; -1 when it never ran
  bool is_call = false;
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

// The part over the whole, times 100, as the summary lines print it.
inline double coverage_share(int32_t part, int32_t whole) {
  return static_cast<double>(part) / whole * 100;
}

// The arc's share of the block's count rounded to the nearest whole percent, halves up, formed in
// 64 bits so that 100 times any 32-bit count fits; -1 when the block never ran.
int64_t branch_percent(int32_t arc_count, int32_t block_count);

// One entry of the reported file with the line it is attached to, in twelve bytes: an object can
// have hundreds of thousands. The counts are kept rather than the percentage, which they give.
struct LineBranch {
  int32_t arc_count = 0;
  int32_t block_count = 0;  // of the block the arc leaves; 0 when the block never ran
  uint32_t line : 31 = 0;
  bool is_call : 1 = false;
  int64_t percent() const { return branch_percent(arc_count, block_count); }
};

void count_branch_entry(CoverageTally& tally, const BranchInfo& entry);

// Makes the entries of one block's arcs (fall-through arcs left out) attached to `line`. Those of
// lines 1 up to below `line_limit` are kept in `entries`, the only ones a listing or a file
// summary shows; every one counts into `function_tally` when one is given (-f).
void branch_percentages(const FunctionGraph& graph, int32_t block, int32_t line, int32_t line_limit,
                        std::vector<LineBranch>& entries, CoverageTally* function_tally);

// With -f, a line word of the reported file as seen before it changes the line's count and flag.
void tally_function_line(CoverageTally& tally, bool line_is_code, int64_t line_count, int32_t block_count);

// One listing line of an entry, at `out`, which has room for branch_line_room bytes; returns its
// end. `number` counts the line's entries from 0.
constexpr size_t branch_line_room = 64;
char* format_branch_line(char* out, int number, int64_t percent, bool is_call);
