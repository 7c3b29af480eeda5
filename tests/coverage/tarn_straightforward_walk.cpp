// tarn as it was before each source file walked only its own stretches of the basic block words:
// the same run, with the report made by the straightforward walk.
#include "flow_graph.h"
#include "options.h"
#include "run.h"
#include "source_scan.h"
#include "walk_oracle.h"

int main(int argc, char** argv) {
  install_alloc_or_exit();
  parse_command_line(argc, argv);
  open_input_files();
  read_files();
  scan_for_source_files();
  straightforward_output_data();
  return 0;
}
