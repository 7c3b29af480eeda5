/*
 * Fills in unknown block and arc counts by flow conservation: a block's count is both the sum of
 * its out arcs and the sum of its in arcs, so a known side, or one unknown arc beside a known
 * count, fixes a missing value. The first pass visits every block from the highest number down.
 * Later passes visit only the blocks touched since, taken from a heap so that higher numbers still
 * come first. One SolverPasses serves every graph of a run. A graph is solved when no block is
 * left with an unknown arc.
 */
#include "solver.h"

#include <algorithm>
#include <vector>

namespace {

// Counts add and subtract modulo 2^32, as 32-bit registers do; unknown arcs hold 0.
int32_t wrap(uint32_t value) { return static_cast<int32_t>(value); }

// Unknown arcs hold 0, so the sum is that of the known arcs only.
int32_t sum_out(const FunctionGraph& graph, int32_t b) {
  uint32_t sum = 0;
  for (const Arc& arc : successors(graph, b)) sum += static_cast<uint32_t>(arc.count);
  return wrap(sum);
}

int32_t sum_in(const FunctionGraph& graph, int32_t b) {
  uint32_t sum = 0;
  for (int32_t a = graph.blocks[b].in_arcs; a != no_arc; a = graph.arcs[a].next_in)
    sum += static_cast<uint32_t>(graph.arcs[a].count);
  return wrap(sum);
}

// Subtracting as unsigned wraps instead of overflowing: difference(INT32_MIN, 1) gives INT32_MAX.
int32_t difference(int32_t a, int32_t b) { return wrap(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

constexpr unsigned char in_now = 1;
constexpr unsigned char in_next = 2;

void touch(SolverPasses& passes, int32_t block) {
  unsigned char& queued = passes.queued[static_cast<size_t>(block)];
  // A block below the one being visited still has its turn ahead in this downward pass, so it
  // joins `now`; in the first pass that turn comes in any case, so nothing is queued.
  if (block < passes.visiting) {
    if (passes.first_pass || (queued & in_now)) return;
    queued |= in_now;
    passes.now.push_back(block);
    std::push_heap(passes.now.begin(), passes.now.end());
  } else if (!(queued & in_next)) {
    queued |= in_next;
    passes.next.push_back(block);
  }
}

// One visit of block b: the block rules, then the successor and the predecessor arc rule.
Check visit(const FunctionGraph& graph, int32_t b, SolverPasses& passes) {
  BlockInfo* blocks = graph.blocks;
  BlockInfo* block = &blocks[b];
  if (!block->count_known) {
    if (block->out_unknown == 0) {
      block->count = sum_out(graph, b);
      block->count_known = true;
      touch(passes, b);
    } else if (block->in_unknown == 0) {
      block->count = sum_in(graph, b);
      block->count_known = true;
      touch(passes, b);
    }
  }
  if (block->count_known && block->out_unknown == 1) {
    Arc* unknown = nullptr;
    for (Arc& arc : successors(graph, b)) {
      if (!arc.count_known) {
        unknown = &arc;
        break;
      }
    }
    // A tally of one with every successor known means the flags and tallies disagree, and the
    // passes stop.
    if (!unknown) return Check::no_unknown_successor;
    // With a count of 10 and known successors of 3 and 4, the unknown arc still holds 0, the sum
    // is 7, and the arc gets 3.
    unknown->count = difference(block->count, sum_out(graph, b));
    unknown->count_known = true;
    --block->out_unknown;
    // Both ends' tallies drop, so either end may now meet a rule and both are touched.
    --blocks[unknown->to].in_unknown;
    touch(passes, b);
    touch(passes, unknown->to);
  }
  // Tested after the successor rule, which lowers this tally when its arc loops back into b.
  if (block->count_known && block->in_unknown == 1) {
    int32_t a = block->in_arcs;
    while (a != no_arc && graph.arcs[a].count_known) a = graph.arcs[a].next_in;
    if (a == no_arc) return Check::no_unknown_predecessor;
    Arc* unknown = &graph.arcs[a];
    unknown->count = difference(block->count, sum_in(graph, b));
    unknown->count_known = true;
    --block->in_unknown;
    --blocks[unknown->from].out_unknown;
    touch(passes, b);
    touch(passes, unknown->from);
  }
  return Check::none;
}

}  // namespace

Check solve_program_flow_graph(FunctionGraph& graph, SolverPasses& passes) {
  BlockInfo* blocks = graph.blocks;
  int32_t block_count = graph.block_count;
  passes.now.clear();
  passes.next.clear();
  // A negative block count is taken as 0, so the loops below visit nothing.
  passes.queued.assign(static_cast<size_t>(std::max(block_count, 0)), 0);
  passes.first_pass = true;
  for (int32_t b = block_count - 1; b >= 0; --b) {
    passes.visiting = b;
    if (Check failed = visit(graph, b, passes); failed != Check::none) return failed;
  }
  passes.first_pass = false;
  // A pass with nothing to visit would change nothing, and the passes end.
  while (!passes.next.empty()) {
    passes.now.swap(passes.next);
    passes.next.clear();
    // Each block of the new pass is marked only as in `now`, so a touch can queue it again for the
    // pass after.
    for (int32_t b : passes.now) passes.queued[static_cast<size_t>(b)] = in_now;
    std::make_heap(passes.now.begin(), passes.now.end());
    while (!passes.now.empty()) {
      std::pop_heap(passes.now.begin(), passes.now.end());
      int32_t b = passes.now.back();
      passes.now.pop_back();
      // Cleared before the visit: the block is out of the heap.
      passes.queued[static_cast<size_t>(b)] &= static_cast<unsigned char>(~in_now);
      passes.visiting = b;
      if (Check failed = visit(graph, b, passes); failed != Check::none) return failed;
    }
  }
  // The passes ran dry; a block still holding an unknown arc means the counted arcs cannot fix
  // every count.
  for (int32_t b = 0; b < block_count; ++b)
    if (blocks[b].out_unknown != 0 || blocks[b].in_unknown != 0) return Check::counts_undetermined;
  return Check::none;
}

Check solve_program_flow_graph(FunctionGraph& graph) {
  SolverPasses passes;
  return solve_program_flow_graph(graph, passes);
}

StepResult<Done> solve_function_graphs(FunctionGraphs& graphs) {
  // Shared by every graph, so its vectors keep their capacity from one graph to the next.
  SolverPasses passes;
  for (FunctionGraph& graph : graphs) {
    if (Check check = solve_program_flow_graph(graph, passes); check != Check::none)
      return fault<Done>(internal_error(check));
  }
  return {};
}
