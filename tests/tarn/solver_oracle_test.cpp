// The solver visits only blocks that can have changed; the plain solver, written apart from it,
// visits every block in every pass. Both must end in the same state, or at the same internal
// error, on any graph.
#include <gtest/gtest.h>

#include <climits>
#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "internal_checks.h"
#include "solver.h"
#include "solver_oracle.h"

namespace {

struct ArcPlan {
  int32_t from;
  int32_t to;
  bool counted;
  int32_t count;
};

struct GraphPlan {
  int32_t block_count = 0;
  std::vector<ArcPlan> arcs;
  // Tally changes made after reading, to reach the checks that guard the tallies.
  std::vector<std::pair<int32_t, int32_t>> out_tally_changes;
  std::vector<std::pair<int32_t, int32_t>> in_tally_changes;
};

// The graph as the graph reader leaves it: the arcs in order of their source blocks, each
// block's arcs in plan order, counted arcs known.
// The plan's arcs in the order the graph file stores them: by source block, in plan order within
// a block.
std::vector<size_t> stored_order(const GraphPlan& plan) {
  std::vector<size_t> order(plan.arcs.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t x, size_t y) { return plan.arcs[x].from < plan.arcs[y].from; });
  return order;
}

struct BuiltGraph {
  FunctionGraph graph;
  std::vector<int32_t> stored_at;  // per arc of the plan, its index in the graph

  explicit BuiltGraph(const GraphPlan& plan)
      : graph(allocate_function_graph(plan.block_count, static_cast<int32_t>(plan.arcs.size()))),
        stored_at(plan.arcs.size()) {
    for (size_t i : stored_order(plan)) {
      const ArcPlan& a = plan.arcs[i];
      stored_at[i] = graph.arc_count;
      Arc* arc = add_arc(graph, a.from, a.to);
      if (!a.counted) continue;
      arc->count = a.count;
      arc->count_known = true;
      --graph.blocks[a.from].out_unknown;
      --graph.blocks[a.to].in_unknown;
    }
    for (auto [b, change] : plan.out_tally_changes) graph.blocks[b].out_unknown += change;
    for (auto [b, change] : plan.in_tally_changes) graph.blocks[b].in_unknown += change;
  }
  BuiltGraph(const BuiltGraph&) = delete;
  BuiltGraph& operator=(const BuiltGraph&) = delete;
  const BlockInfo& block(size_t b) const { return graph.blocks[b]; }
  const Arc& arc(size_t plan_index) const { return graph.arcs[stored_at[plan_index]]; }
};

// The same graph for the plain solver, its arcs in the same order.
PlainGraph plain_graph(const GraphPlan& plan) {
  PlainGraph plain;
  plain.blocks.resize(static_cast<size_t>(plan.block_count));
  for (size_t i : stored_order(plan)) {
    const ArcPlan& a = plan.arcs[i];
    plain.arcs.push_back({a.from, a.to, a.counted, a.counted ? a.count : 0});
    if (a.counted) continue;
    ++plain.blocks[static_cast<size_t>(a.from)].out_unknown;
    ++plain.blocks[static_cast<size_t>(a.to)].in_unknown;
  }
  for (auto [b, change] : plan.out_tally_changes) plain.blocks[static_cast<size_t>(b)].out_unknown += change;
  for (auto [b, change] : plan.in_tally_changes) plain.blocks[static_cast<size_t>(b)].in_unknown += change;
  return plain;
}

void expect_same_state(const BuiltGraph& fast, const PlainGraph& plain, const std::string& what) {
  for (size_t b = 0; b < plain.blocks.size(); ++b) {
    const BlockInfo& x = fast.block(b);
    const PlainBlock& y = plain.blocks[b];
    ASSERT_EQ(x.count, y.count) << what << ", block " << b;
    ASSERT_EQ(x.count_known, y.known) << what << ", block " << b;
    ASSERT_EQ(x.out_unknown, y.out_unknown) << what << ", block " << b;
    ASSERT_EQ(x.in_unknown, y.in_unknown) << what << ", block " << b;
  }
  for (size_t i = 0; i < fast.stored_at.size(); ++i) {
    const PlainArc& y = plain.arcs[static_cast<size_t>(fast.stored_at[i])];
    ASSERT_EQ(fast.arc(i).count, y.count) << what << ", arc " << i;
    ASSERT_EQ(fast.arc(i).count_known, y.known) << what << ", arc " << i;
  }
}

// Solves the graph with each solver; returns the internal-error line. The work lists of a run
// serve one graph after another, also after one that stopped at an error.
int solve_both(const GraphPlan& plan, const std::string& what) {
  static SolverPasses shared_passes;
  BuiltGraph fast(plan);
  PlainGraph plain = plain_graph(plan);
  int fast_line = internal_check(solve_program_flow_graph(fast.graph, shared_passes)).line;
  int plain_line = plain_solve(plain);
  EXPECT_EQ(fast_line, plain_line) << what;
  expect_same_state(fast, plain, what);
  return plain_line;
}

int32_t random_count(std::mt19937& rng) {
  switch (rng() % 8) {
    case 0: return INT32_MAX - static_cast<int32_t>(rng() % 3);
    case 1: return INT32_MIN + static_cast<int32_t>(rng() % 3);
    case 2: return -static_cast<int32_t>(rng() % 50);
    default: return static_cast<int32_t>(rng() % 100);
  }
}

// Any arcs, any counts: most of these do not balance, and many stop at internal error 675.
GraphPlan random_graph(std::mt19937& rng) {
  GraphPlan plan;
  plan.block_count = static_cast<int32_t>(rng() % 25);
  if (plan.block_count == 0) return plan;
  size_t arc_count = rng() % (3 * static_cast<size_t>(plan.block_count) + 1);
  unsigned uncounted_in_8 = rng() % 9;
  for (size_t i = 0; i < arc_count; ++i) {
    auto from = static_cast<int32_t>(rng() % static_cast<unsigned>(plan.block_count));
    auto to = static_cast<int32_t>(rng() % static_cast<unsigned>(plan.block_count));
    plan.arcs.push_back({from, to, rng() % 8 >= uncounted_in_8, random_count(rng)});
  }
  return plan;
}

// Counts that balance, with the uncounted arcs forming no cycle: every count can be derived,
// and comes out as the count that made the balance.
GraphPlan solvable_graph(std::mt19937& rng) {
  GraphPlan plan;
  plan.block_count = 1 + static_cast<int32_t>(rng() % 30);
  auto block = [&] { return static_cast<int32_t>(rng() % static_cast<unsigned>(plan.block_count)); };
  size_t cycles = rng() % 12;
  for (size_t c = 0; c < cycles; ++c) {
    int32_t count = static_cast<int32_t>(rng() % 1000);
    int32_t first = block();
    int32_t at = first;
    for (size_t steps = rng() % 6; steps > 0; --steps) {
      int32_t to = block();
      plan.arcs.push_back({at, to, true, count});
      at = to;
    }
    plan.arcs.push_back({at, first, true, count});
  }
  std::vector<int32_t> parent(static_cast<size_t>(plan.block_count));
  std::iota(parent.begin(), parent.end(), 0);
  auto root = [&](int32_t b) {
    while (parent[static_cast<size_t>(b)] != b) b = parent[static_cast<size_t>(b)];
    return b;
  };
  for (ArcPlan& arc : plan.arcs) {
    int32_t a = root(arc.from);
    int32_t b = root(arc.to);
    if (a != b && rng() % 4 != 0) {
      parent[static_cast<size_t>(a)] = b;
      arc.counted = false;
    }
  }
  return plan;
}

TEST(SolverOracle, RandomGraphsSolveAlikeOrStopAtTheSameError) {
  std::mt19937 rng(6);
  int stopped = 0;
  for (int i = 0; i < 3000; ++i) {
    if (solve_both(random_graph(rng), "random graph " + std::to_string(i)) == 675) ++stopped;
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(stopped, 300) << "the random graphs should often be undetermined";
}

TEST(SolverOracle, BalancedGraphsGiveTheirCounts) {
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    GraphPlan plan = solvable_graph(rng);
    std::string what = "balanced graph " + std::to_string(i);
    ASSERT_EQ(solve_both(plan, what), 0) << what;
    BuiltGraph fast(plan);
    solve_program_flow_graph(fast.graph);
    for (size_t a = 0; a < plan.arcs.size(); ++a) ASSERT_EQ(fast.arc(a).count, plan.arcs[a].count) << what;
  }
}

// Tallies that disagree with the lists reach the guards 635 and 659, at the same visit.
TEST(SolverOracle, BrokenTalliesStopAlike) {
  std::mt19937 rng(8);
  int guarded = 0;
  for (int i = 0; i < 2000; ++i) {
    GraphPlan plan = random_graph(rng);
    if (plan.block_count == 0) continue;
    auto b = static_cast<int32_t>(rng() % static_cast<unsigned>(plan.block_count));
    int32_t change = rng() % 2 ? 1 : -1;
    if (rng() % 2) plan.out_tally_changes.push_back({b, change});
    else plan.in_tally_changes.push_back({b, change});
    int line = solve_both(plan, "broken tallies " + std::to_string(i));
    if (line == 635 || line == 659) ++guarded;
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(guarded, 50);
}

// A path whose two ends are blocks 0 and 1 and whose middle is the highest block: each pass
// settles one more block at each end, so the solution takes about half as many passes as blocks.
TEST(SolverOracle, ChainSolvedOneBlockPerPass) {
  GraphPlan plan;
  plan.block_count = 3001;
  std::vector<int32_t> order;
  for (int32_t b = 0; b < plan.block_count; b += 2) order.push_back(b);
  for (int32_t b = plan.block_count - 2; b >= 1; b -= 2) order.push_back(b);
  for (size_t i = 0; i + 1 < order.size(); ++i) plan.arcs.push_back({order[i], order[i + 1], false, 0});
  plan.arcs.push_back({order.back(), order.front(), true, 41});
  ASSERT_EQ(solve_both(plan, "chain"), 0);
  BuiltGraph fast(plan);
  solve_program_flow_graph(fast.graph);
  for (int32_t b = 0; b < plan.block_count; ++b) ASSERT_EQ(fast.block(static_cast<size_t>(b)).count, 41);
}

}  // namespace
