// The solver in its first, plain form: every pass visits every block. Kept to check that the
// solver, which visits only the blocks that can have changed, gives the same results.
#pragma once

#include "flow_graph.h"

// 0 when every count is known, otherwise the internal-error line at which the passes stop.
int plain_solve_flow_graph(FunctionGraph* graph);
