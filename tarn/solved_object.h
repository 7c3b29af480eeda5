// One compiled source file's coverage inputs read and solved, as a companion of tarn takes them:
// the steps tarn's main runs, up to the source files the basic block file names.
#pragma once

#include <string>

#include "block_file.h"
#include "flow_graph.h"
#include "options.h"
#include "source_scan.h"
#include "tarn_result.h"

struct SolvedObject {
  std::string block_file_name;  // for the messages of the walk
  FunctionGraphs graphs;        // solved: every block's and arc's count known
  BlockWords words;
  SourceFiles files;
};

// Opens the three inputs that `options` names, reads and solves every function's graph, loads
// the basic block file and scans it for source files; the input files are closed on return. The
// fault is that of the step that refused the input, so that the caller can go on with another.
StepResult<SolvedObject> read_solved_object(const RunOptions& options);
