#include "solver_oracle.h"

#include <cstddef>

namespace {

// Counts add and subtract modulo 2^32, as 32-bit registers do.
int32_t plus(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
int32_t minus(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

// The arcs into or out of each block, by index, in stored order.
struct Adjacent {
  std::vector<std::vector<size_t>> out;
  std::vector<std::vector<size_t>> in;
};

Adjacent adjacent_arcs(const PlainGraph& graph) {
  Adjacent adjacent{std::vector<std::vector<size_t>>(graph.blocks.size()),
                    std::vector<std::vector<size_t>>(graph.blocks.size())};
  for (size_t i = 0; i < graph.arcs.size(); ++i) {
    adjacent.out[static_cast<size_t>(graph.arcs[i].from)].push_back(i);
    adjacent.in[static_cast<size_t>(graph.arcs[i].to)].push_back(i);
  }
  return adjacent;
}

int32_t known_sum(const PlainGraph& graph, const std::vector<size_t>& arcs) {
  int32_t sum = 0;
  for (size_t i : arcs)
    if (graph.arcs[i].known) sum = plus(sum, graph.arcs[i].count);
  return sum;
}

}  // namespace

int plain_solve(PlainGraph& graph) {
  Adjacent adjacent = adjacent_arcs(graph);
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t b = graph.blocks.size(); b-- > 0;) {
      PlainBlock& block = graph.blocks[b];
      // A block whose arcs out, or else whose arcs in, are all known counts their sum.
      if (!block.known && (block.out_unknown == 0 || block.in_unknown == 0)) {
        block.count = known_sum(graph, block.out_unknown == 0 ? adjacent.out[b] : adjacent.in[b]);
        block.known = true;
        changed = true;
      }
      // A known block with one unknown arc out: the first such arc gets what the others leave.
      if (block.known && block.out_unknown == 1) {
        PlainArc* unknown = nullptr;
        for (size_t i : adjacent.out[b]) {
          if (!graph.arcs[i].known) {
            unknown = &graph.arcs[i];
            break;
          }
        }
        if (!unknown) return 635;
        unknown->count = minus(block.count, known_sum(graph, adjacent.out[b]));
        unknown->known = true;
        --block.out_unknown;
        --graph.blocks[static_cast<size_t>(unknown->to)].in_unknown;
        changed = true;
      }
      // The same of the arcs in, of which the one stored last is taken.
      if (block.known && block.in_unknown == 1) {
        PlainArc* unknown = nullptr;
        for (size_t i : adjacent.in[b])
          if (!graph.arcs[i].known) unknown = &graph.arcs[i];
        if (!unknown) return 659;
        unknown->count = minus(block.count, known_sum(graph, adjacent.in[b]));
        unknown->known = true;
        --block.in_unknown;
        --graph.blocks[static_cast<size_t>(unknown->from)].out_unknown;
        changed = true;
      }
    }
  }
  for (const PlainBlock& block : graph.blocks)
    if (block.out_unknown != 0 || block.in_unknown != 0) return 675;
  return 0;
}
