// tarn-lcov: the coverage of many compiled source files, read as tarn reads each, written as one
// lcov tracefile on standard output.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "input_coverage.h"
#include "lcov_options.h"
#include "run_end.h"
#include "tracefile.h"

int main(int argc, char** argv) {
  // Any allocation that cannot be satisfied ends the run with tarn's memory message.
  install_alloc_or_exit();
  std::optional<LcovOptions> options = parse_lcov_command_line(argc, argv);
  if (!options) return 2;
  std::error_code error;
  std::string cwd = std::filesystem::current_path(error).string();
  if (error) {
    std::fprintf(stderr, "tarn-lcov: cannot tell the current directory: %s\n", error.message().c_str());
    return 1;
  }

  Tracefile tracefile;
  bool refused = false;
  for (const char* input : options->inputs) {
    std::optional<InputRecords> records = read_input_records(options->object_dir, input, cwd);
    if (!records) {
      // The step that refused the input has written tarn's message.
      std::fprintf(stderr, "tarn-lcov: %s: input refused, nothing of it is in the tracefile\n", input);
      refused = true;
      continue;
    }
    for (auto& [path, record] : *records)
      add_source_record(tracefile, {path, options->test_name}, std::move(record));
  }

  // Written only now that every input is read, so a refused input leaves nothing behind.
  if (!write_tracefile(stdout, tracefile)) {
    std::fprintf(stderr, "tarn-lcov: cannot write the tracefile: %s\n", std::strerror(errno));
    return 1;
  }
  return refused ? 1 : 0;
}
