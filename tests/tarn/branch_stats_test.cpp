// Branch and call entries of a block, their rounding, their tallies and their listing lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "branch_stats.h"
#include "flow_graph.h"

namespace {

TEST(BranchStats, PercentRoundsHalvesUpIn64Bits) {
  struct Case {
    int32_t arc, block;
    int64_t percent;
  };
  const int32_t most = std::numeric_limits<int32_t>::max();
  const Case cases[] = {
      {1, 8, 13},   {1, 3, 33},   {2, 3, 67},   {1, 200, 1},  {1, 201, 0},
      {1000000000, 2000000000, 50},              {0, 0, -1},   {5, 0, -1},
      {14, 7, 200},  // an arc count above its block's is printed as computed
      {most, 1, 100 * static_cast<int64_t>(most)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(branch_percent(c.arc, c.block), c.percent) << c.arc << " of " << c.block;
  }
}

// One block of count 8 with a branch, a fall-through arc, a call and another branch.
struct OneBlock {
  FunctionGraph graph;
  OneBlock() {
    graph = allocate_function_graph(2, 4);
    const int32_t counts[] = {1, 2, 0, 5};
    for (int32_t count : counts) {
      Arc* arc = add_arc(graph, 0, 1);
      arc->count = count;
      arc->count_known = true;
    }
    graph.arcs[1].is_fall_through = true;
    graph.arcs[2].is_call_arc = true;
    graph.blocks[0].count = 8;
  }
};

TEST(BranchStats, EntriesFollowTheArcsAndLeaveFallThroughOut) {
  OneBlock f;
  CoverageTally function_tally;
  std::vector<LineBranch> entries;
  entries.push_back(LineBranch{1, 0, 3, false});  // an earlier block's entry stays first
  branch_percentages(f.graph, 0, 3, 4, entries, &function_tally);
  ASSERT_EQ(entries.size(), 4u);
  for (const LineBranch& entry : entries) EXPECT_EQ(entry.line, 3u);
  EXPECT_EQ(entries[1].percent(), 13);
  EXPECT_FALSE(entries[1].is_call);
  EXPECT_EQ(entries[2].percent(), 0);
  EXPECT_TRUE(entries[2].is_call);
  EXPECT_EQ(entries[3].percent(), 63);

  // The earlier entry is not the block's: only the block's three count for the function.
  EXPECT_EQ(function_tally.branches, 2);
  EXPECT_EQ(function_tally.branches_run, 2);
  EXPECT_EQ(function_tally.branches_taken, 2);
  EXPECT_EQ(function_tally.calls, 1);
  EXPECT_EQ(function_tally.calls_run, 1);

  // A block anchored at line 0, or past the file's lines, still counts for its function but
  // keeps no entries; without -f nothing is counted.
  f.graph.blocks[0].count = 0;
  for (int32_t line : {0, 4}) {
    std::vector<LineBranch> none;
    branch_percentages(f.graph, 0, line, 4, none, &function_tally);
    EXPECT_TRUE(none.empty());
  }
  EXPECT_EQ(function_tally.branches, 6);
  EXPECT_EQ(function_tally.branches_run, 2);
  EXPECT_EQ(function_tally.calls_run, 1);
  std::vector<LineBranch> kept;
  branch_percentages(f.graph, 0, 2, 4, kept, nullptr);
  EXPECT_EQ(kept.size(), 3u);
}

TEST(BranchStats, EntryKeepsItsCountsAndTheHighestLine) {
  const int32_t most = std::numeric_limits<int32_t>::max();
  LineBranch entry{most, -1, 2147483646, true};
  EXPECT_EQ(entry.percent(), -100 * static_cast<int64_t>(most));
  EXPECT_EQ(entry.line, 2147483646u);
  EXPECT_TRUE(entry.is_call);
  EXPECT_EQ((LineBranch{5, 0, 1, false}.percent()), -1) << "the block never ran";
}

TEST(BranchStats, ListingLinesNumberCallsAndBranchesTogether) {
  std::vector<BranchInfo> entries = {{-1, true}, {0, true}, {100, true}, {-1, false}, {0, false},
                                     {250, false}};
  char* text = nullptr;
  size_t size = 0;
  FILE* listing = open_memstream(&text, &size);
  int number = 0;
  for (const BranchInfo& entry : entries) {
    char line[branch_line_room];
    char* end = format_branch_line(line, number++, entry.percent, entry.is_call);
    std::fwrite(line, 1, static_cast<size_t>(end - line), listing);
  }
  std::fclose(listing);
  EXPECT_EQ(std::string(text, size),
            "call 0 never executed\n"
            "call 1 returns = 100%\n"
            "call 2 returns = 0%\n"
            "branch 3 never executed\n"
            "branch 4 taken = 0%\n"
            "branch 5 taken = 250%\n");
  std::free(text);
}

}  // namespace
