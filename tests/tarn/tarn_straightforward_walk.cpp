// tarn as it was before each source file walked only its own stretches of the basic block words:
// the same run, with the report made by the straightforward walk.
#include <cstdio>
#include <string>

#include "options.h"
#include "run_end.h"
#include "solved_object.h"
#include "walk_oracle.h"

int main(int argc, char** argv) {
  install_alloc_or_exit();
  RunOptions options = or_end_run(parse_command_line(argc, argv));
  std::string banners = version_banners(options);
  std::fwrite(banners.data(), 1, banners.size(), stderr);
  SolvedObject object = or_end_run(read_solved_object(options));
  or_end_run(straightforward_output_data(
      ReportInputs{&options, object.block_file_name, WalkInputs{&object.graphs, &object.words}, &object.files}));
  return 0;
}
