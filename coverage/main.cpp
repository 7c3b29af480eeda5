// tarn: line, branch and call coverage of one compiled source file, from the counts its
// instrumented program left behind.
#include "flow_graph.h"
#include "listings.h"
#include "options.h"
#include "run.h"
#include "source_scan.h"

int main(int argc, char** argv) {
  // Any allocation that cannot be satisfied ends the run with the memory message.
  install_alloc_or_exit();
  // The options and the one file argument.
  parse_command_line(argc, argv);
  // The basic block, data and graph files derived from the file argument.
  open_input_files();
  // Every function's flow graph with its counts, solved; the basic block file in memory.
  read_files();
  // The source files that the basic block file names.
  scan_for_source_files();
  // The summaries, and the annotated listings.
  output_data();
  return 0;
}
