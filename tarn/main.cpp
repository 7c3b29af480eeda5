// tarn: line, branch and call coverage of one compiled source file, from the counts its
// instrumented program left behind. Each step returns its fault; the first fault is written to
// standard error and ends the run with FATAL_STATUS.
#include <cstdio>
#include <string>

#include "options.h"
#include "report.h"
#include "run_end.h"
#include "solved_object.h"

int main(int argc, char** argv) {
  // Any allocation that cannot be satisfied ends the run with the memory message.
  install_alloc_or_exit();
  // The options and the one file argument; a banner for each -v.
  RunOptions options = or_end_run(parse_command_line(argc, argv));
  std::string banners = version_banners(options);
  std::fwrite(banners.data(), 1, banners.size(), stderr);
  // The three input files, every function's flow graph solved, the basic block file in memory
  // and the source files that it names.
  SolvedObject object = or_end_run(read_solved_object(options));
  // The summaries, and the annotated listings.
  or_end_run(output_data(
      ReportInputs{&options, object.block_file_name, WalkInputs{&object.graphs, &object.words}, &object.files}));
  return 0;
}
