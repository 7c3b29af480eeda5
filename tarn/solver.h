// Completes a flow graph's block and arc counts from the counted arcs by flow conservation.
#pragma once

#include <cstdint>
#include <vector>

#include "flow_graph.h"
#include "internal_checks.h"
#include "tarn_result.h"

// A visit does something only when the block's known flag and two tallies allow a rule, so a
// block whose flag and tallies did not change since its last visit is passed over: the passes
// visit only the blocks touched since, still from the highest number down. A block touched
// before its turn in this pass waits in `now`; one touched at or after its turn waits in `next`.
// One of these serves the graphs of a run in turn, so that most graphs allocate nothing.
struct SolverPasses {
  std::vector<int32_t> now;   // a max-heap: the highest block number comes out first
  std::vector<int32_t> next;
  std::vector<unsigned char> queued;  // bit 0: in `now`, bit 1: in `next`
  int32_t visiting = 0;
  bool first_pass = true;  // the first pass visits every block in any case
};

// Solves one graph: Check::none when every count is known, otherwise the check that stops the
// passes, with the graph left as it was at that point.
Check solve_program_flow_graph(FunctionGraph& graph, SolverPasses& passes);
Check solve_program_flow_graph(FunctionGraph& graph);

// Every graph in turn; the internal error of the first one that cannot be solved is the fault.
StepResult<Done> solve_function_graphs(FunctionGraphs& graphs);
