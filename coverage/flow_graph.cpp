#include "flow_graph.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <new>

#include "count_codec.h"
#include "run.h"
#include "solver.h"

FunctionGraph* function_graphs = nullptr;
std::vector<unsigned char> block_words;
size_t block_word_count = 0;

namespace {

const char* const creating = "create_program_flow_graph";

// Checks of a damaged graph record, each with its own line so that a report tells them apart.
constexpr int record_cut_short = 470;
constexpr int graph_size_unknown = 474;
constexpr int negative_block_count = 480;
constexpr int too_many_blocks = 484;
constexpr int blocks_beyond_fields = 485;
constexpr int arcs_beyond_fields = 486;
constexpr int negative_successor_count = 490;
constexpr int too_many_successors = 494;
constexpr int target_out_of_range = 508;

// Bytes between the stream's position and its end, or -1 when the stream has no size to take
// (a pipe or a device). Counts read from the graph file are checked against it before anything
// is allocated for them.
int64_t bytes_left(FILE* stream) {
  long position = std::ftell(stream);
  if (position < 0) return -1;
  int64_t size = 0;
  int descriptor = fileno(stream);
  if (descriptor >= 0) {
    struct stat status;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return -1;
    size = status.st_size;
  } else {
    // A stream over memory has no descriptor; its end is found by seeking there and back.
    if (std::fseek(stream, 0, SEEK_END) != 0) return -1;
    long end = std::ftell(stream);
    if (end < 0 || std::fseek(stream, position, SEEK_SET) != 0) return -1;
    size = end;
  }
  return size > position ? size - position : 0;
}

// Every graph field is a 4-byte count field, which always decodes, so a failure is a file that
// ends inside a record. The bytes left to the record shrink with each field.
// The field's four bytes are taken straight from the stream's buffer: a record is mostly
// fields, and a general read per field cost a large share of the whole run.
int32_t must_read_graph_field(int64_t* left) {
  unsigned char field[4];
  for (unsigned char& byte : field) {
    int c = getc_unlocked(graph_file);
    if (c == EOF) internal_error(record_cut_short, creating);
    byte = static_cast<unsigned char>(c);
  }
  *left -= 4;
  return fetch_count4(field);
}

bool graph_file_has_more() {
  int next = std::getc(graph_file);
  if (next == EOF) return false;
  std::ungetc(next, graph_file);
  return true;
}

// The whole basic block file in one read; the stream has not been read before.
void load_block_file() {
  struct stat status;
  if (stat(block_file_name.c_str(), &status) != 0)
    fatal("Could not take the size of basic block file %s.\n", block_file_name.c_str());
  size_t size = static_cast<size_t>(status.st_size);
  block_words.resize(size);
  block_word_count = size / 4;
  if (size > 0 && std::fread(block_words.data(), 1, size, block_file) != size)
    fatal("Could not read basic block file %s.\n", block_file_name.c_str());
}

}  // namespace

void allocate_function_graph(FunctionGraph* graph, int32_t block_count, int32_t arc_room) {
  size_t blocks = static_cast<size_t>(block_count > 0 ? block_count : 0);
  size_t arcs = static_cast<size_t>(arc_room > 0 ? arc_room : 0);
  // Blocks first: both hold 32-bit fields only, so the arcs after them stay aligned.
  static_assert(sizeof(BlockInfo) % alignof(Arc) == 0);
  void* memory = ::operator new(blocks * sizeof(BlockInfo) + arcs * sizeof(Arc));
  graph->blocks = new (memory) BlockInfo[blocks]();
  graph->arcs = arcs > 0 ? new (graph->blocks + blocks) Arc[arcs]() : nullptr;
  graph->block_count = block_count;
  graph->arc_count = 0;
}

void free_function_graph(FunctionGraph* graph) {
  ::operator delete(static_cast<void*>(graph->blocks));
  graph->blocks = nullptr;
  graph->arcs = nullptr;
  graph->block_count = 0;
  graph->arc_count = 0;
}

void free_function_graphs() {
  while (function_graphs) {
    FunctionGraph* graph = function_graphs;
    function_graphs = graph->next;
    free_function_graph(graph);
    delete graph;
  }
}

Arc* add_arc(FunctionGraph* graph, int32_t from, int32_t to) {
  int32_t index = graph->arc_count++;
  Arc* arc = &graph->arcs[index];
  *arc = Arc{};
  arc->from = from;
  arc->to = to;
  BlockInfo* blocks = graph->blocks;
  if (index == 0 || graph->arcs[index - 1].from != from) blocks[from].out_arcs = index;
  ++blocks[from].out_unknown;
  arc->next_in = blocks[to].in_arcs;
  blocks[to].in_arcs = index;
  ++blocks[to].in_unknown;
  return arc;
}

namespace {

// One function record, `left` being the bytes from the stream's position to its end; leaves it
// at what is left after the record.
void read_graph_record(FunctionGraph* graph, int64_t& left) {
  int32_t block_count = must_read_graph_field(&left);
  if (block_count < 0) internal_error(negative_block_count, creating);
  // The arc total, one successor count per block and the end marker must still follow.
  if (8 + 4 * static_cast<int64_t>(block_count) > left) internal_error(too_many_blocks, creating);
  if (block_count > most_blocks) internal_error(blocks_beyond_fields, creating);

  // The tally of arcs still expected may go one below zero before the checks below stop it.
  int32_t tally = must_read_graph_field(&left);
  // Room for the arc total, but never for more arcs than the rest of the file can hold. An arc
  // past the total is read and checked but not kept: the record is refused once it is read.
  int64_t room = std::min<int64_t>(std::max(tally, 0), (left - 4 * int64_t{block_count} - 4) / 8);
  if (room > most_arcs) internal_error(arcs_beyond_fields, creating);
  allocate_function_graph(graph, block_count, static_cast<int32_t>(std::max<int64_t>(room, 0)));
  BlockInfo* blocks = graph->blocks;
  for (int32_t b = 0; b < block_count; ++b) {
    int32_t successors = must_read_graph_field(&left);
    if (successors < 0) internal_error(negative_successor_count, creating);
    // When the tally lets all of the block's arcs through, they and the rest of the record must
    // fit in the file; otherwise the tally check stops the record first, arc by arc.
    if (static_cast<int64_t>(successors) <= static_cast<int64_t>(tally) + 1) {
      int64_t needed = 8 * static_cast<int64_t>(successors) + 4 * static_cast<int64_t>(block_count - b);
      if (needed > left) internal_error(too_many_successors, creating);
    }
    for (int32_t i = 0; i < successors; ++i) {
      if (tally < 0) internal_error(501, creating);
      --tally;
      int32_t target = must_read_graph_field(&left);
      if (target < 0 || target >= block_count) internal_error(target_out_of_range, creating);
      int32_t flags = must_read_graph_field(&left);
      if (graph->arc_count == room) continue;
      Arc* arc = add_arc(graph, b, target);
      arc->uninstrumented = (flags & 1) != 0;
      arc->is_call_arc = (flags & 2) != 0;
      arc->is_fall_through = (flags & 4) != 0;
    }
  }
  if (tally != 0) internal_error(517, creating);
  if (must_read_graph_field(&left) != -1) internal_error(523, creating);

  // The data file holds the counted arcs' counts in the same order: the arcs' own order.
  for (Arc* arc = graph->arcs; arc != graph->arcs + graph->arc_count; ++arc) {
    if (arc->uninstrumented) continue;
    int32_t count = 0;
    if (data_file && read_count(&count, data_file, 8) != 0) internal_error(546, creating);
    arc->count = count;
    arc->count_known = true;
    --blocks[arc->from].out_unknown;
    --blocks[arc->to].in_unknown;
  }
}

}  // namespace

void create_program_flow_graph(FunctionGraph* graph) {
  int64_t left = bytes_left(graph_file);
  if (left < 0) internal_error(graph_size_unknown, creating);
  read_graph_record(graph, left);
}

void read_files() {
  int32_t ignored = 0;
  if (data_file && read_count(&ignored, data_file, 8) != 0) internal_error(690, "read_files");
  // The size is taken once: the records count down what is left of it as they are read.
  int64_t left = bytes_left(graph_file);
  if (left < 0)
    fatal("Could not take the size of program flow graph file %s.\n", graph_file_name.c_str());

  FunctionGraph** tail = &function_graphs;
  while (graph_file_has_more()) {
    FunctionGraph* graph = new FunctionGraph;
    *tail = graph;
    tail = &graph->next;
    read_graph_record(graph, left);
  }
  // One warning however many counts are left over; a piece too short to be a count draws none.
  if (data_file && read_count(&ignored, data_file, 8) == 0)
    std::fputs(".da file contents not exhausted\n", stderr);

  // Every graph is read, and the data file checked, before the first one is solved.
  SolverPasses passes;
  for (FunctionGraph* graph = function_graphs; graph; graph = graph->next) solve_program_flow_graph(graph, passes);

  load_block_file();
  std::fclose(block_file);
  if (data_file) std::fclose(data_file);
  std::fclose(graph_file);
  block_file = data_file = graph_file = nullptr;
}
