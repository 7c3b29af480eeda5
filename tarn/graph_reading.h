// Every function's flow graph from the graph file, with its counted arcs' counts from the data
// file. Both files are streamed in step, one function at a time, through a small cursor.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

#include "flow_graph.h"
#include "input_files.h"
#include "internal_checks.h"
#include "tarn_result.h"

// Where the reading stands in the two files. `graph_left` counts the graph file's bytes from the
// position to its end, so that counts read from it are checked before anything is sized by them.
struct GraphCursor {
  FILE* graph = nullptr;
  FILE* data = nullptr;  // none without a data file: every counted arc then counts 0
  int64_t graph_left = 0;
};

// A cursor at the graph stream's position; none when the stream has no size to take (a pipe).
std::optional<GraphCursor> graph_cursor_at(FILE* graph, FILE* data);

// Reads one function record and, with a data file, its counted arcs' counts; Check::none, or the
// check that the record fails.
Check read_function_graph(GraphCursor& cursor, FunctionGraph& graph);

// One record from the streams' positions, as a test or a companion reads a single function.
Check create_program_flow_graph(FILE* graph_file, FILE* data_file, FunctionGraph& graph);

// The data file's leading field, every graph of the graph file, and the one warning about
// surplus counts (on standard error); or the fault that ends the run.
StepResult<FunctionGraphs> read_function_graphs(const InputFiles& inputs);
