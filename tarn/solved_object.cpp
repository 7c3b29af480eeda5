/*
 * Runs the reading steps in the order each needs the one before: open the inputs, read every
 * function's graph, solve the graphs, load the basic block file, scan it for source files. The
 * first step that fails ends the chain, and its fault becomes the result's.
 */
#include "solved_object.h"

#include <utility>

#include "graph_reading.h"
#include "input_files.h"
#include "solver.h"

StepResult<SolvedObject> read_solved_object(const RunOptions& options) {
  StepResult<InputFiles> inputs = open_input_files(options);
  if (failed(inputs)) return fault_of<SolvedObject>(inputs);
  StepResult<FunctionGraphs> graphs = read_function_graphs(inputs.value);
  if (failed(graphs)) return fault_of<SolvedObject>(graphs);
  if (StepResult<Done> solved = solve_function_graphs(graphs.value); failed(solved))
    return fault_of<SolvedObject>(solved);
  StepResult<BlockWords> words = load_block_file(inputs.value);
  if (failed(words)) return fault_of<SolvedObject>(words);
  StepResult<SourceFiles> files = scan_for_source_files(words.value, inputs.value.block_file_name);
  if (failed(files)) return fault_of<SolvedObject>(files);
  // The block file's name is moved out of the inputs, which end with this call.
  return {SolvedObject{std::move(inputs.value.block_file_name), std::move(graphs.value), std::move(words.value),
                       std::move(files.value)},
          {}};
}
