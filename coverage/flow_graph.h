// Per-function flow graphs read from the graph file, with the counted arcs' counts from the
// data file, and the basic block file held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct Arc {
  int32_t from = 0;
  int32_t to = 0;
  int32_t count = 0;  // 0 until known
  bool count_known = false;
  bool uninstrumented = false;  // graph flag bit 0: no counter, no count in the data file
  bool is_call_arc = false;     // graph flag bit 1
  bool is_fall_through = false; // graph flag bit 2
  Arc* next_in = nullptr;   // next arc in the predecessor list of block `to`
  Arc* next_out = nullptr;  // next arc in the successor list of block `from`
};

struct BlockInfo {
  Arc* out_arcs = nullptr;  // graph-file order once the record is read
  Arc* in_arcs = nullptr;   // newest first
  int32_t out_unknown = 0;
  int32_t in_unknown = 0;
  int32_t count = 0;
  bool count_known = false;
};

struct FunctionGraph {
  BlockInfo* blocks = nullptr;
  int32_t block_count = 0;
  FunctionGraph* next = nullptr;
};

extern FunctionGraph* function_graphs;

// The basic block file's bytes exactly as stored, and the number of whole 4-byte words in them.
extern std::vector<unsigned char> block_words;
extern size_t block_word_count;

void read_files();
void create_program_flow_graph(FunctionGraph* graph);
void add_arc(Arc* arc, int32_t from, int32_t to, BlockInfo* blocks);
Arc* reverse_arc_list(Arc* head);
