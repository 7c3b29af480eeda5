// Completes a flow graph's block and arc counts from the counted arcs by flow conservation.
#pragma once

#include "flow_graph.h"

void solve_program_flow_graph(FunctionGraph* graph);

// The same passes without ending the run: 0 when every count is known, otherwise the line of the
// internal error that stops the solution, with the graph left as it was at that point.
int solve_flow_graph_counts(FunctionGraph* graph);
