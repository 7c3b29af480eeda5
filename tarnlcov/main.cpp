// tarn-lcov: the coverage of many compiled source files, read as tarn reads each, written as one
// lcov tracefile on standard output.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "input_coverage.h"
#include "lcov_options.h"
#include "run_end.h"
#include "tracefile.h"

namespace {

// A command line that is not understood.
constexpr int LCOV_USAGE_STATUS = 2;
// An input refused, or the current directory or the tracefile not to be had. A failed allocation
// ends the run with tarn's FATAL_STATUS instead.
constexpr int LCOV_FAILURE_STATUS = 1;

void write_message(const std::string& message) { std::fwrite(message.data(), 1, message.size(), stderr); }

}  // namespace

int main(int argc, char** argv) {
  // Any allocation that cannot be satisfied ends the run with tarn's memory message.
  install_alloc_or_exit();
  StepResult<LcovOptions> parsed = parse_lcov_command_line(argc, argv);
  if (failed(parsed)) {
    write_message(parsed.fault);
    return LCOV_USAGE_STATUS;
  }
  const LcovOptions& options = parsed.value;
  if (options.test_name_changed) write_message(test_name_warning);
  std::error_code error;
  std::string cwd = std::filesystem::current_path(error).string();
  if (error) {
    std::fprintf(stderr, "tarn-lcov: cannot tell the current directory: %s\n", error.message().c_str());
    return LCOV_FAILURE_STATUS;
  }

  Tracefile tracefile;
  bool refused = false;
  for (const char* input : options.inputs) {
    StepResult<InputRecords> records = read_input_records(options.object_dir, input, cwd);
    if (failed(records)) {
      write_message(records.fault);
      std::fprintf(stderr, "tarn-lcov: %s: input refused, nothing of it is in the tracefile\n", input);
      refused = true;
      continue;
    }
    for (auto& [path, record] : records.value)
      add_source_record(tracefile, {path, options.test_name}, std::move(record));
  }

  // Written only now that every input is read, so a refused input leaves nothing behind.
  if (!write_tracefile(stdout, tracefile)) {
    std::fprintf(stderr, "tarn-lcov: cannot write the tracefile: %s\n", std::strerror(errno));
    return LCOV_FAILURE_STATUS;
  }
  return refused ? LCOV_FAILURE_STATUS : 0;
}
