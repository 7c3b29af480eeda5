// tarn as it was before each source file walked only its own stretches of the basic block words:
// the same run, with the report made by the straightforward walk.
#include "block_file.h"
#include "graph_reading.h"
#include "input_files.h"
#include "options.h"
#include "run_end.h"
#include "solver.h"
#include "source_scan.h"
#include "walk_oracle.h"

int main(int argc, char** argv) {
  install_alloc_or_exit();
  RunOptions options = or_end_run(parse_command_line(argc, argv));
  InputFiles inputs = or_end_run(open_input_files(options));
  FunctionGraphs graphs = or_end_run(read_function_graphs(inputs));
  or_end_run(solve_function_graphs(graphs));
  BlockWords words = or_end_run(load_block_file(inputs));
  SourceFiles files = or_end_run(scan_for_source_files(words, inputs.block_file_name));
  or_end_run(straightforward_output_data(
      ReportInputs{&options, inputs.block_file_name, WalkInputs{&graphs, &words}, &files}));
  return 0;
}
