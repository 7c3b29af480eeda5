// The three input files of one compiled source file, named from the file argument and opened.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "options.h"
#include "tarn_result.h"

struct CloseStream {
  void operator()(FILE* stream) const { std::fclose(stream); }
};
using Stream = std::unique_ptr<FILE, CloseStream>;

struct InputFiles {
  std::string block_file_name;
  std::string data_file_name;
  std::string graph_file_name;
  Stream block_file;
  Stream data_file;  // none when the data file could not be opened: every count is then 0
  Stream graph_file;
};

// The three files opened, the graph file known not to be empty; the fault of a basic block or
// graph file that cannot be opened, or of an empty graph file. A data file that cannot be opened
// draws its two warning lines on standard error at once, and every count is then 0.
StepResult<InputFiles> open_input_files(const RunOptions& options);
