/*
 * Lays a function's blocks and then its arcs out in one allocation, and appends arcs so that each
 * joins its source block's successor run and the front of its target's predecessor list.
 */
#include "flow_graph.h"

#include <new>

FunctionGraph allocate_function_graph(int32_t block_count, int32_t arc_room) {
  FunctionGraph graph;
  size_t blocks = static_cast<size_t>(block_count > 0 ? block_count : 0);
  size_t arcs = static_cast<size_t>(arc_room > 0 ? arc_room : 0);
  // Blocks first: both hold 32-bit fields only, so the arcs after them stay aligned.
  static_assert(sizeof(BlockInfo) % alignof(Arc) == 0);
  void* memory = ::operator new(blocks * sizeof(BlockInfo) + arcs * sizeof(Arc));
  graph.blocks = new (memory) BlockInfo[blocks]();
  graph.memory.reset(graph.blocks);
  graph.arcs = arcs > 0 ? new (graph.blocks + blocks) Arc[arcs]() : nullptr;
  graph.block_count = block_count;
  return graph;
}

Arc* add_arc(FunctionGraph& graph, int32_t from, int32_t to) {
  int32_t index = graph.arc_count++;
  Arc* arc = &graph.arcs[index];
  *arc = Arc{};
  arc->from = from;
  arc->to = to;
  BlockInfo* blocks = graph.blocks;
  // Only the first arc of a source block's run sets out_arcs: adding 0→1, 0→2, 1→2 sets block 0's
  // to 0 and block 1's to 2.
  if (index == 0 || graph.arcs[index - 1].from != from) blocks[from].out_arcs = index;
  ++blocks[from].out_unknown;
  arc->next_in = blocks[to].in_arcs;
  blocks[to].in_arcs = index;
  ++blocks[to].in_unknown;
  return arc;
}
