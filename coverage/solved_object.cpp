#include "solved_object.h"

#include <utility>

#include "graph_reading.h"
#include "input_files.h"
#include "solver.h"

std::optional<SolvedObject> read_solved_object(const RunOptions& options) {
  std::optional<InputFiles> inputs = open_input_files(options);
  if (!inputs) return std::nullopt;
  std::optional<FunctionGraphs> graphs = read_function_graphs(*inputs);
  if (!graphs || !solve_function_graphs(*graphs)) return std::nullopt;
  std::optional<BlockWords> words = load_block_file(*inputs);
  if (!words) return std::nullopt;
  std::optional<SourceFiles> files = scan_for_source_files(*words, inputs->block_file_name);
  if (!files) return std::nullopt;
  return SolvedObject{std::move(inputs->block_file_name), std::move(*graphs), std::move(*words),
                      std::move(*files)};
}
