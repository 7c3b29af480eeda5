#include "graph_reading.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "count_codec.h"

namespace {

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
// The field's four bytes are taken from the stream's buffer without its lock (one thread reads
// it): 64 M fewer instructions for tarn -n, 262 against 326 M, than getc (`bash
// bench/run_benchmarks.sh 1 instructions`).
bool read_graph_field(GraphCursor& cursor, int32_t* value) {
  unsigned char field[4];
  for (unsigned char& byte : field) {
    int c = getc_unlocked(cursor.graph);
    if (c == EOF) return false;
    byte = static_cast<unsigned char>(c);
  }
  cursor.graph_left -= 4;
  *value = fetch_count4(field);
  return true;
}

bool graph_file_has_more(FILE* graph) {
  int next = std::getc(graph);
  if (next == EOF) return false;
  std::ungetc(next, graph);
  return true;
}

// The record's block count and arc total, checked against the file's size and the fields, and
// the graph allocated with room for its arcs; `room` is the number of arcs that are kept.
Check read_record_head(GraphCursor& cursor, FunctionGraph& graph, int32_t& tally, int64_t& room) {
  const int64_t& left = cursor.graph_left;  // shrinks as each field is read
  int32_t block_count = 0;
  if (!read_graph_field(cursor, &block_count)) return Check::record_cut_short;
  if (block_count < 0) return Check::negative_block_count;
  // The arc total, one successor count per block and the end marker must still follow.
  if (8 + 4 * static_cast<int64_t>(block_count) > left) return Check::too_many_blocks;
  if (block_count > most_blocks) return Check::blocks_beyond_fields;

  if (!read_graph_field(cursor, &tally)) return Check::record_cut_short;
  // Room for the arc total, but never for more arcs than the rest of the file can hold. An arc
  // past the total is read and checked but not kept: the record is refused once it is read.
  room = std::min<int64_t>(std::max(tally, 0), (left - 4 * int64_t{block_count} - 4) / 8);
  if (room > most_arcs) return Check::arcs_beyond_fields;
  graph = allocate_function_graph(block_count, static_cast<int32_t>(std::max<int64_t>(room, 0)));
  return Check::none;
}

// Every block's successor count and arcs. The tally of arcs still expected may go one below zero
// before the checks stop it.
Check read_block_arcs(GraphCursor& cursor, FunctionGraph& graph, int32_t& tally, int64_t room) {
  const int64_t& left = cursor.graph_left;
  int32_t block_count = graph.block_count;
  for (int32_t b = 0; b < block_count; ++b) {
    int32_t successors = 0;
    if (!read_graph_field(cursor, &successors)) return Check::record_cut_short;
    if (successors < 0) return Check::negative_successor_count;
    // When the tally lets all of the block's arcs through, they and the rest of the record must
    // fit in the file; otherwise the tally check stops the record first, arc by arc.
    if (static_cast<int64_t>(successors) <= static_cast<int64_t>(tally) + 1) {
      int64_t needed = 8 * static_cast<int64_t>(successors) + 4 * static_cast<int64_t>(block_count - b);
      if (needed > left) return Check::too_many_successors;
    }
    for (int32_t i = 0; i < successors; ++i) {
      if (tally < 0) return Check::arc_beyond_total;
      --tally;
      int32_t target = 0;
      if (!read_graph_field(cursor, &target)) return Check::record_cut_short;
      if (target < 0 || target >= block_count) return Check::target_out_of_range;
      int32_t flags = 0;
      if (!read_graph_field(cursor, &flags)) return Check::record_cut_short;
      if (graph.arc_count == room) continue;
      Arc* arc = add_arc(graph, b, target);
      arc->uninstrumented = (flags & 1) != 0;
      arc->is_call_arc = (flags & 2) != 0;
      arc->is_fall_through = (flags & 4) != 0;
    }
  }
  return Check::none;
}

// The data file holds the counted arcs' counts in the same order: the arcs' own order.
Check read_arc_counts(GraphCursor& cursor, FunctionGraph& graph) {
  BlockInfo* blocks = graph.blocks;
  for (Arc* arc = graph.arcs; arc != graph.arcs + graph.arc_count; ++arc) {
    if (arc->uninstrumented) continue;
    int32_t count = 0;
    if (cursor.data && read_count(&count, cursor.data, 8) != 0) return Check::data_count_missing;
    arc->count = count;
    arc->count_known = true;
    --blocks[arc->from].out_unknown;
    --blocks[arc->to].in_unknown;
  }
  return Check::none;
}

}  // namespace

std::optional<GraphCursor> graph_cursor_at(FILE* graph, FILE* data) {
  int64_t left = bytes_left(graph);
  if (left < 0) return std::nullopt;
  return GraphCursor{graph, data, left};
}

Check read_function_graph(GraphCursor& cursor, FunctionGraph& graph) {
  int32_t tally = 0;
  int64_t room = 0;
  if (Check failed = read_record_head(cursor, graph, tally, room); failed != Check::none) return failed;
  if (Check failed = read_block_arcs(cursor, graph, tally, room); failed != Check::none) return failed;
  if (tally != 0) return Check::arc_total_not_met;
  int32_t end_marker = 0;
  if (!read_graph_field(cursor, &end_marker)) return Check::record_cut_short;
  if (end_marker != -1) return Check::end_marker_missing;
  return read_arc_counts(cursor, graph);
}

Check create_program_flow_graph(FILE* graph_file, FILE* data_file, FunctionGraph& graph) {
  std::optional<GraphCursor> cursor = graph_cursor_at(graph_file, data_file);
  if (!cursor) return Check::graph_size_unknown;
  return read_function_graph(*cursor, graph);
}

StepResult<FunctionGraphs> read_function_graphs(const InputFiles& inputs) {
  FILE* data = inputs.data_file.get();
  int32_t ignored = 0;
  if (data && read_count(&ignored, data, 8) != 0)
    return fault<FunctionGraphs>(internal_error(Check::data_leading_field_missing));
  // The size is taken once: the records count down what is left of it as they are read.
  std::optional<GraphCursor> cursor = graph_cursor_at(inputs.graph_file.get(), data);
  if (!cursor)
    return fault<FunctionGraphs>("Could not take the size of program flow graph file " + inputs.graph_file_name + ".\n");
  FunctionGraphs graphs;
  while (graph_file_has_more(cursor->graph)) {
    graphs.emplace_back();
    if (Check failed = read_function_graph(*cursor, graphs.back()); failed != Check::none)
      return fault<FunctionGraphs>(internal_error(failed));
  }
  // Not a fault: one warning however many counts are left over, written as soon as it is known;
  // a piece too short to be a count draws none.
  if (data && read_count(&ignored, data, 8) == 0) std::fputs(".da file contents not exhausted\n", stderr);
  return {std::move(graphs), {}};
}
