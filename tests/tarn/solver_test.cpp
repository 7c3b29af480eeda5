#include "solver.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// A flow graph built the way the graph reader leaves it: arcs in the order they are added, each
// source block's arcs one after the other, predecessor lists newest first, counted arcs known.
struct TestGraph {
  FunctionGraph graph;

  explicit TestGraph(int32_t block_count) : graph(allocate_function_graph(block_count, 16)) {}
  BlockInfo& block(int32_t b) { return graph.blocks[b]; }
  Arc* uncounted(int32_t from, int32_t to) { return add_arc(graph, from, to); }
  Arc* counted(int32_t from, int32_t to, int32_t count) {
    Arc* arc = uncounted(from, to);
    arc->count = count;
    arc->count_known = true;
    --block(from).out_unknown;
    --block(to).in_unknown;
    return arc;
  }
  void solve() { EXPECT_EQ(solve_program_flow_graph(graph), Check::none); }
  // The message of the check that stops the passes.
  std::string refusal() {
    Check failed = solve_program_flow_graph(graph);
    EXPECT_NE(failed, Check::none);
    return internal_error(failed);
  }
  std::vector<int32_t> block_counts() const {
    std::vector<int32_t> counts;
    for (int32_t b = 0; b < graph.block_count; ++b) {
      const BlockInfo& block = graph.blocks[b];
      EXPECT_TRUE(block.count_known);
      EXPECT_EQ(block.out_unknown, 0);
      EXPECT_EQ(block.in_unknown, 0);
      counts.push_back(block.count);
    }
    return counts;
  }
};

using Counts = std::vector<int32_t>;

TEST(SolveProgramFlowGraph, WorkedExample) {
  TestGraph g(4);
  Arc* a01 = g.uncounted(0, 1);
  Arc* a02 = g.counted(0, 2, 3);
  Arc* a13 = g.uncounted(1, 3);
  Arc* a23 = g.uncounted(2, 3);
  Arc* a30 = g.counted(3, 0, 10);
  g.solve();
  EXPECT_EQ(g.block_counts(), (Counts{10, 7, 3, 10}));
  EXPECT_EQ((Counts{a01->count, a02->count, a13->count, a23->count, a30->count}), (Counts{7, 3, 7, 3, 10}));
  for (int32_t a = 0; a < g.graph.arc_count; ++a) EXPECT_TRUE(g.graph.arcs[a].count_known);
}

TEST(SolveProgramFlowGraph, BlockWithoutSuccessorsCountsZero) {
  TestGraph g(2);
  g.counted(0, 1, 5);
  g.solve();
  EXPECT_EQ(g.block_counts(), (Counts{5, 0}));
}

TEST(SolveProgramFlowGraph, BlockWithoutPredecessorsGivesNegativeArc) {
  TestGraph g(3);
  Arc* back = g.uncounted(2, 0);
  g.counted(2, 1, 5);
  g.solve();
  EXPECT_EQ(g.block_counts(), (Counts{0, 0, 0}));
  EXPECT_EQ(back->count, -5);
}

TEST(SolveProgramFlowGraph, AllCountedAndEmptyGraphs) {
  TestGraph g(3);
  g.counted(0, 1, 4);
  g.counted(0, 2, 6);
  g.counted(1, 2, 4);
  g.counted(2, 2, 1);
  g.solve();
  EXPECT_EQ(g.block_counts(), (Counts{10, 4, 1}));

  TestGraph empty(0);
  empty.solve();
}

// A counted self-loop adds to both of its block's sums; an uncounted one can never be settled,
// since each sum of its block includes it.
TEST(SolveProgramFlowGraph, SelfLoops) {
  TestGraph g(2);
  g.counted(0, 1, 3);
  g.counted(1, 1, 4);
  Arc* back = g.uncounted(1, 0);
  g.solve();
  EXPECT_EQ(g.block_counts(), (Counts{3, 7}));
  EXPECT_EQ(back->count, 3);

  TestGraph open(2);
  open.counted(0, 1, 2);
  open.uncounted(1, 1);
  open.counted(1, 0, 2);
  EXPECT_EQ(open.refusal(), "tarn:675: Internal compiler error in function solve_program_flow_graph\n");
}

TEST(SolveProgramFlowGraph, UnknownArcBehindKnownOnesIsFound) {
  TestGraph g(3);
  g.counted(0, 1, 5);
  Arc* late = g.uncounted(0, 2);  // behind the known 0>1 in block 0's successors
  Arc* middle = g.uncounted(1, 2);
  g.counted(2, 0, 8);
  g.solve();
  EXPECT_EQ(g.block_counts(), (Counts{8, 5, 8}));
  EXPECT_EQ(late->count, 3);
  EXPECT_EQ(middle->count, 5);
}

TEST(SolveProgramFlowGraph, CountsWrapAtThirtyTwoBits) {
  TestGraph g(3);
  g.counted(0, 1, INT32_MAX);
  g.counted(0, 2, INT32_MAX);
  g.solve();
  EXPECT_EQ(g.block_counts()[0], -2);

  TestGraph h(3);
  Arc* back = h.uncounted(2, 0);
  h.counted(2, 1, INT32_MIN);
  h.solve();
  EXPECT_EQ(back->count, INT32_MIN) << "0 - (-2^31) wraps to -2^31";

}

TEST(SolveProgramFlowGraphRefusal, UndeterminedPair) {
  TestGraph g(2);
  g.uncounted(0, 1);
  g.uncounted(1, 0);
  EXPECT_EQ(g.refusal(), "tarn:675: Internal compiler error in function solve_program_flow_graph\n");
}

// 635 and 659 guard the tally invariants that the graph reader keeps, so only a graph with a
// broken tally reaches them.
TEST(SolveProgramFlowGraphRefusal, BrokenTallies) {
  TestGraph out(1);
  out.block(0).out_unknown = 1;
  EXPECT_EQ(out.refusal(), "tarn:635: Internal compiler error in function solve_program_flow_graph\n");
  TestGraph in(1);
  in.block(0).in_unknown = 1;
  EXPECT_EQ(in.refusal(), "tarn:659: Internal compiler error in function solve_program_flow_graph\n");
}

}  // namespace
