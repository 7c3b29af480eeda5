// Completes a flow graph's block and arc counts from the counted arcs by flow conservation.
#pragma once

#include "flow_graph.h"

void solve_program_flow_graph(FunctionGraph* graph);
