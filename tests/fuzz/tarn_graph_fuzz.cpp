// Fuzzes the reading of the graph and data files and the solver. One input is a flag byte (bit 0:
// there is no data file), the graph file's bytes, then "DA::" and the data file's bytes.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "graph_reading.h"
#include "input_files.h"
#include "solver.h"
#include "tarn_fuzz_support.h"

namespace {

constexpr std::string_view data_mark = "DA::";

Stream open_bytes(std::string& bytes) {
  if (bytes.empty()) bytes.reserve(1);
  return Stream(fmemopen(bytes.data(), bytes.size(), "r"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quiet_reporter_output();
  enter_scratch_directory(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool has_data_file = (data[0] & 1) == 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t mark = rest.find(data_mark);
  std::string graph_bytes(rest.substr(0, mark));
  std::string data_bytes =
      mark == std::string_view::npos ? "" : std::string(rest.substr(mark + data_mark.size()));

  InputFiles inputs;
  inputs.graph_file_name = "app.bbg";
  inputs.data_file_name = "app.da";
  inputs.graph_file = open_bytes(graph_bytes);
  if (has_data_file) inputs.data_file = open_bytes(data_bytes);
  if (!inputs.graph_file || (has_data_file && !inputs.data_file)) return 0;
  // A refused input is only reported; the next one starts from nothing.
  if (StepResult<FunctionGraphs> graphs = read_function_graphs(inputs); !failed(graphs))
    solve_function_graphs(graphs.value);
  return 0;
}
