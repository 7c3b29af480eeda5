// tarn: line, branch and call coverage of one compiled source file, from the counts its
// instrumented program left behind.
#include "block_file.h"
#include "graph_reading.h"
#include "input_files.h"
#include "options.h"
#include "report.h"
#include "run_end.h"
#include "solver.h"
#include "source_scan.h"

int main(int argc, char** argv) {
  // Any allocation that cannot be satisfied ends the run with the memory message.
  install_alloc_or_exit();
  // The options and the one file argument.
  RunOptions options = or_end_run(parse_command_line(argc, argv));
  // The basic block, data and graph files derived from the file argument.
  InputFiles inputs = or_end_run(open_input_files(options));
  // Every function's flow graph with the counts of its counted arcs.
  FunctionGraphs graphs = or_end_run(read_function_graphs(inputs));
  // Every block's and arc's count.
  or_end_run(solve_function_graphs(graphs));
  // The basic block file in memory; the input files are done with.
  BlockWords words = or_end_run(load_block_file(inputs));
  std::string block_file_name = std::move(inputs.block_file_name);
  inputs = InputFiles{};
  // The source files that the basic block file names.
  SourceFiles files = or_end_run(scan_for_source_files(words, block_file_name));
  // The summaries, and the annotated listings.
  or_end_run(output_data(ReportInputs{&options, block_file_name, WalkInputs{&graphs, &words}, &files}));
  return 0;
}
