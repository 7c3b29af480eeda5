/*
 * Fills in the unknown block and arc counts of one function graph by repeated full passes,
 * visiting blocks from last to first until a pass changes nothing. A block whose outgoing or
 * incoming arcs are all known takes their sum as its count. A known block with exactly one unknown
 * outgoing or incoming arc gives that arc the block count minus the sum of that side's arcs. Each
 * arc found this way lowers the unknown tally of the block at its other end, so that block may
 * resolve on a later pass. Sums go through uint32_t so that overflow wraps instead of being signed
 * overflow.
 */
#include "solver_oracle.h"

namespace {

// Turns the wrapped unsigned result back into int32_t; for example, 0x7fffffff plus 1 comes out as
// INT32_MIN.
int32_t wrap(uint32_t value) { return static_cast<int32_t>(value); }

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

// Subtraction in uint32_t, so 5 minus 7 gives -2 and INT32_MIN minus 1 gives INT32_MAX without
// signed overflow.
int32_t difference(int32_t a, int32_t b) { return wrap(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

}  // namespace

int plain_solve_flow_graph(FunctionGraph* graph) {
  BlockInfo* blocks = graph->blocks;
  bool changed = true;
  while (changed) {
    changed = false;
    for (int32_t b = graph->block_count - 1; b >= 0; --b) {
      BlockInfo* block = &blocks[b];
      if (!block->count_known) {
        if (block->out_unknown == 0) {
          block->count = sum_out(*graph, b);
          block->count_known = true;
          changed = true;
        } else if (block->in_unknown == 0) {
          block->count = sum_in(*graph, b);
          block->count_known = true;
          changed = true;
        }
      }
      if (block->count_known && block->out_unknown == 1) {
        Arc* arc = nullptr;
        for (Arc& candidate : successors(*graph, b)) {
          if (!candidate.count_known) {
            arc = &candidate;
            break;
          }
        }
        // The tally says one outgoing arc is unknown but every successor is known, so the passes
        // stop with this code.
        if (!arc) return 635;
        arc->count = difference(block->count, sum_out(*graph, b));
        arc->count_known = true;
        --block->out_unknown;
        // The arc's target loses one unknown incoming arc, and a later visit may settle that
        // block.
        --blocks[arc->to].in_unknown;
        changed = true;
      }
      if (block->count_known && block->in_unknown == 1) {
        int32_t a = block->in_arcs;
        while (a != no_arc && graph->arcs[a].count_known) a = graph->arcs[a].next_in;
        // The same check for the incoming side: the tally says one arc is unknown but the list
        // holds none.
        if (a == no_arc) return 659;
        Arc* arc = &graph->arcs[a];
        arc->count = difference(block->count, sum_in(*graph, b));
        arc->count_known = true;
        --block->in_unknown;
        --blocks[arc->from].out_unknown;
        changed = true;
      }
    }
  }
  // A pass that changed nothing can still leave arcs unsolved, and any block still holding one
  // makes the whole graph fail.
  for (int32_t b = 0; b < graph->block_count; ++b)
    if (blocks[b].out_unknown != 0 || blocks[b].in_unknown != 0) return 675;
  return 0;
}
