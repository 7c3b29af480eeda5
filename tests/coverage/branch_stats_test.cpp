// Branch and call entries of a block, their rounding, their tallies and their listing lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "branch_stats.h"
#include "flow_graph.h"
#include "run.h"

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
  BlockInfo blocks[2];
  Arc arcs[4];
  FunctionGraph graph;
  OneBlock() {
    const int32_t counts[] = {1, 2, 0, 5};
    for (int i = 0; i < 4; ++i) {
      arcs[i].from = 0;
      arcs[i].to = 1;
      arcs[i].count = counts[i];
      arcs[i].count_known = true;
      if (i < 3) arcs[i].next_out = &arcs[i + 1];
    }
    arcs[1].is_fall_through = true;
    arcs[2].is_call_arc = true;
    blocks[0].out_arcs = &arcs[0];
    blocks[0].count = 8;
    graph.blocks = blocks;
    graph.block_count = 2;
  }
};

TEST(BranchStats, EntriesFollowTheArcsAndLeaveFallThroughOut) {
  OneBlock f;
  run_options = RunOptions{};
  run_options.function_totals = true;
  function_tally = CoverageTally{};
  LineBranches lists(4);
  lists[3].push_back(BranchInfo{-1, false});  // an earlier block's entry stays first
  branch_percentages(&f.graph, 0, lists, 3);
  ASSERT_EQ(lists[3].size(), 4u);
  EXPECT_EQ(lists[3][1].percent, 13);
  EXPECT_FALSE(lists[3][1].is_call);
  EXPECT_EQ(lists[3][2].percent, 0);
  EXPECT_TRUE(lists[3][2].is_call);
  EXPECT_EQ(lists[3][3].percent, 63);

  // The earlier entry is not the block's: only the block's three count for the function.
  EXPECT_EQ(function_tally.branches, 2);
  EXPECT_EQ(function_tally.branches_run, 2);
  EXPECT_EQ(function_tally.branches_taken, 2);
  EXPECT_EQ(function_tally.calls, 1);
  EXPECT_EQ(function_tally.calls_run, 1);

  // A block anchored where the file has no list still counts for its function.
  LineBranches none;
  f.blocks[0].count = 0;
  branch_percentages(&f.graph, 0, none, 0);
  EXPECT_EQ(function_tally.branches, 4);
  EXPECT_EQ(function_tally.branches_run, 2);
  EXPECT_EQ(function_tally.calls_run, 1);
  run_options = RunOptions{};
}

TEST(BranchStats, ListingLinesNumberCallsAndBranchesTogether) {
  std::vector<BranchInfo> entries = {{-1, true}, {0, true}, {100, true}, {-1, false}, {0, false},
                                     {250, false}};
  char* text = nullptr;
  size_t size = 0;
  FILE* listing = open_memstream(&text, &size);
  write_branch_lines(listing, entries);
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
