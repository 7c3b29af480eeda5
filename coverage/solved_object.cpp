/*
 * Runs the reading steps in the order they need: open the inputs, read the graphs, solve them,
 * load the basic block file, and scan it for source files. At the first step whose fault is not
 * empty, that fault is returned with an empty object. On success the block file name, graphs,
 * words and files are moved into one SolvedObject.
 */
#include "solved_object.h"

#include <utility>

#include "graph_reading.h"
#include "input_files.h"
#include "solver.h"

StepResult<SolvedObject> read_solved_object(const RunOptions& options) {
  StepResult<InputFiles> inputs = open_input_files(options);
  if (!inputs.fault.empty()) return {{}, std::move(inputs.fault)};
  StepResult<FunctionGraphs> graphs = read_function_graphs(inputs.value);
  if (!graphs.fault.empty()) return {{}, std::move(graphs.fault)};
  // The graphs are solved in place before the basic block file is read, since nothing later
  // changes their counts.
  if (StepResult<void> solved = solve_function_graphs(graphs.value); !solved.fault.empty())
    return {{}, std::move(solved.fault)};
  StepResult<BlockWords> words = load_block_file(inputs.value);
  if (!words.fault.empty()) return {{}, std::move(words.fault)};
  StepResult<SourceFiles> files = scan_for_source_files(words.value, inputs.value.block_file_name);
  if (!files.fault.empty()) return {{}, std::move(files.fault)};
  return {SolvedObject{std::move(inputs.value.block_file_name), std::move(graphs.value), std::move(words.value),
                       std::move(files.value)},
          {}};
}
