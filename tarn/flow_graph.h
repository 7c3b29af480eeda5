// Per-function flow graphs: blocks joined by arcs, with their counts.
//
// A function's blocks and arcs live in one allocation. Its arcs are stored in graph-file order,
// which groups them by source block, so a block's successor list is the run of arcs that starts
// at BlockInfo.out_arcs and leave that block; the predecessor lists are linked through
// Arc.next_in. Links are 32-bit indices into the function's arcs, which keeps an arc at 16 bytes
// and a block at 20 on objects of hundreds of thousands of arcs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

constexpr int32_t no_arc = -1;

// Block numbers are kept in 30 bits and tallies in 31, which leaves room for the flags beside
// them: a graph file would need 2 GB for a function of more blocks, 8 GB for one of more arcs.
constexpr int32_t most_blocks = (1 << 29) - 1;
constexpr int32_t most_arcs = (1 << 30) - 1;

struct Arc {
  int32_t from : 30 = 0;
  bool count_known : 1 = false;
  bool uninstrumented : 1 = false;  // graph flag bit 0: no counter, no count in the data file
  int32_t to : 30 = 0;
  bool is_call_arc : 1 = false;      // graph flag bit 1
  bool is_fall_through : 1 = false;  // graph flag bit 2
  int32_t count = 0;  // 0 until known
  int32_t next_in = no_arc;  // the next arc in the predecessor list of block `to`
};

struct BlockInfo {
  int32_t out_arcs = 0;       // the block's first successor arc, if it has any
  int32_t in_arcs = no_arc;   // newest first
  int32_t out_unknown : 31 = 0;
  bool count_known : 1 = false;
  int32_t in_unknown = 0;
  int32_t count = 0;
};

static_assert(sizeof(Arc) == 16 && sizeof(BlockInfo) == 20);

// Releases a graph's one allocation, which starts with its blocks.
struct FreeGraphMemory {
  void operator()(BlockInfo* blocks) const { ::operator delete(static_cast<void*>(blocks)); }
};

struct FunctionGraph {
  std::unique_ptr<BlockInfo, FreeGraphMemory> memory;  // the blocks, then the arcs
  BlockInfo* blocks = nullptr;
  Arc* arcs = nullptr;  // in graph-file order
  int32_t block_count = 0;
  int32_t arc_count = 0;
};

// Every function of the graph file, in graph-file order.
using FunctionGraphs = std::vector<FunctionGraph>;

// A graph of `block_count` empty blocks with room for `arc_room` arcs, in one allocation.
FunctionGraph allocate_function_graph(int32_t block_count, int32_t arc_room);
// Appends an arc, not yet known, to the successors of `from` and to the front of the predecessors
// of `to`. The arcs of one source block must be added one after the other, and the graph must
// have been allocated with room for the arc.
Arc* add_arc(FunctionGraph& graph, int32_t from, int32_t to);

// The successor arcs of a block, in graph-file order: `for (Arc& arc : successors(graph, b))`.
struct ArcRun {
  Arc* first;
  Arc* end_of_all;
  int32_t from;
  struct Iterator {
    Arc* arc;
    Arc* end_of_all;
    int32_t from;
    Arc& operator*() const { return *arc; }
    Iterator& operator++() {
      ++arc;
      return *this;
    }
    // The run ends at the first arc of another block, or after the function's last arc.
    bool operator!=(std::nullptr_t) const { return arc != end_of_all && arc->from == from; }
  };
  Iterator begin() const { return {first, end_of_all, from}; }
  std::nullptr_t end() const { return nullptr; }
};

inline ArcRun successors(const FunctionGraph& graph, int32_t block) {
  Arc* end_of_all = graph.arcs + graph.arc_count;
  return {graph.arcs + graph.blocks[block].out_arcs, end_of_all, block};
}
