// Per-function flow graphs read from the graph file, with the counted arcs' counts from the
// data file, and the basic block file held in memory.
//
// A function's blocks and arcs live in one allocation. Its arcs are stored in graph-file order,
// which groups them by source block, so a block's successor list is the run of arcs that starts
// at BlockInfo.out_arcs and leave that block; the predecessor lists are linked through
// Arc.next_in. Links are 32-bit indices into the function's arcs, which keeps an arc at 16 bytes
// and a block at 20 on objects of hundreds of thousands of arcs.
#pragma once

#include <cstddef>
#include <cstdint>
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

struct FunctionGraph {
  BlockInfo* blocks = nullptr;
  Arc* arcs = nullptr;  // in graph-file order
  int32_t block_count = 0;
  int32_t arc_count = 0;
  FunctionGraph* next = nullptr;
};

extern FunctionGraph* function_graphs;

// The basic block file's bytes exactly as stored, and the number of whole 4-byte words in them.
extern std::vector<unsigned char> block_words;
extern size_t block_word_count;

void read_files();
void create_program_flow_graph(FunctionGraph* graph);

// Gives the graph `block_count` empty blocks and room for `arc_room` arcs, in one allocation.
void allocate_function_graph(FunctionGraph* graph, int32_t block_count, int32_t arc_room);
// Releases what allocate_function_graph gave; the graph is left without blocks or arcs.
void free_function_graph(FunctionGraph* graph);
// Frees every graph of the run's list and empties it.
void free_function_graphs();
// Appends an arc, not yet known, to the successors of `from` and to the front of the predecessors
// of `to`. The arcs of one source block must be added one after the other, and the graph must
// have been allocated with room for the arc.
Arc* add_arc(FunctionGraph* graph, int32_t from, int32_t to);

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
