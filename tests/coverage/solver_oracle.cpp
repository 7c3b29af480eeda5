#include "solver_oracle.h"

namespace {

int32_t wrap(uint32_t value) { return static_cast<int32_t>(value); }

int32_t sum_out(const Arc* arc) {
  uint32_t sum = 0;
  for (; arc; arc = arc->next_out) sum += static_cast<uint32_t>(arc->count);
  return wrap(sum);
}

int32_t sum_in(const Arc* arc) {
  uint32_t sum = 0;
  for (; arc; arc = arc->next_in) sum += static_cast<uint32_t>(arc->count);
  return wrap(sum);
}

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
          block->count = sum_out(block->out_arcs);
          block->count_known = true;
          changed = true;
        } else if (block->in_unknown == 0) {
          block->count = sum_in(block->in_arcs);
          block->count_known = true;
          changed = true;
        }
      }
      if (block->count_known && block->out_unknown == 1) {
        Arc* arc = block->out_arcs;
        while (arc && arc->count_known) arc = arc->next_out;
        if (!arc) return 635;
        arc->count = difference(block->count, sum_out(block->out_arcs));
        arc->count_known = true;
        --block->out_unknown;
        --blocks[arc->to].in_unknown;
        changed = true;
      }
      if (block->count_known && block->in_unknown == 1) {
        Arc* arc = block->in_arcs;
        while (arc && arc->count_known) arc = arc->next_in;
        if (!arc) return 659;
        arc->count = difference(block->count, sum_in(block->in_arcs));
        arc->count_known = true;
        --block->in_unknown;
        --blocks[arc->from].out_unknown;
        changed = true;
      }
    }
  }
  for (int32_t b = 0; b < graph->block_count; ++b)
    if (blocks[b].out_unknown != 0 || blocks[b].in_unknown != 0) return 675;
  return 0;
}
