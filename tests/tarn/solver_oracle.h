// A second solver to check the solver against, written apart from it: a plain list of arcs and
// blocks, every pass visiting every block from the highest number down, each sum taken over the
// arcs already known. It shares no code and no types with the solver.
#pragma once

#include <cstdint>
#include <vector>

struct PlainArc {
  int32_t from = 0;
  int32_t to = 0;
  bool known = false;
  int32_t count = 0;  // 0 until known
};

struct PlainBlock {
  bool known = false;
  int32_t count = 0;
  int32_t out_unknown = 0;  // the tallies of unknown arcs, as given (a test may break them)
  int32_t in_unknown = 0;
};

struct PlainGraph {
  std::vector<PlainBlock> blocks;
  std::vector<PlainArc> arcs;  // grouped by source block, as the graph file stores them
};

// 0 when every count is known, otherwise the internal-error line at which the passes stop: 635
// (a block whose tally says one successor is unknown has none), 659 (the same of predecessors) or
// 675 (counts left undetermined).
int plain_solve(PlainGraph& graph);
