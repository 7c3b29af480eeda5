// A function's graph as arcs are added in graph-file order: successor runs and predecessor lists.
#include "flow_graph.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One block as text: successors, then predecessors (each "from>to"), then the two tallies.
std::string describe(const FunctionGraph& graph, int32_t b) {
  auto arc_text = [](const Arc& arc) { return std::to_string(arc.from) + ">" + std::to_string(arc.to); };
  const BlockInfo& block = graph.blocks[b];
  std::string text;
  for (const Arc& arc : successors(graph, b)) text += arc_text(arc) + " ";
  text += "|";
  for (int32_t a = block.in_arcs; a != no_arc; a = graph.arcs[a].next_in) text += " " + arc_text(graph.arcs[a]);
  return text + " | " + std::to_string(block.out_unknown) + " " + std::to_string(block.in_unknown);
}

TEST(AddArc, SuccessorsInOrderAddedPredecessorsNewestFirst) {
  FunctionGraph graph = allocate_function_graph(4, 6);
  for (auto [from, to] : {std::pair{0, 1}, {0, 2}, {1, 3}, {2, 3}, {3, 0}, {3, 3}}) add_arc(graph, from, to);
  ASSERT_EQ(graph.arc_count, 6);
  EXPECT_EQ(describe(graph, 0), "0>1 0>2 | 3>0 | 2 1");
  EXPECT_EQ(describe(graph, 1), "1>3 | 0>1 | 1 1");
  EXPECT_EQ(describe(graph, 2), "2>3 | 0>2 | 1 1");
  EXPECT_EQ(describe(graph, 3), "3>0 3>3 | 3>3 2>3 1>3 | 2 3");
  for (int32_t b = 0; b < 4; ++b) EXPECT_FALSE(graph.blocks[b].count_known);
}

TEST(AllocateFunctionGraph, NoBlocksAndNoRoomAllocateNothingToWalk) {
  FunctionGraph graph = allocate_function_graph(0, 0);
  EXPECT_EQ(graph.block_count, 0);
  EXPECT_EQ(graph.arc_count, 0);
  EXPECT_EQ(graph.arcs, nullptr);
}

}  // namespace
