// Fuzzes the reading of the graph and data files and the solver. One input is a flag byte (bit 0:
// there is no data file), the graph file's bytes, then "DA::" and the data file's bytes.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "flow_graph.h"
#include "run.h"
#include "tarn_fuzz_support.h"

namespace {

constexpr std::string_view data_mark = "DA::";

FILE* open_bytes(std::string& bytes) {
  if (bytes.empty()) bytes.reserve(1);
  return fmemopen(bytes.data(), bytes.size(), "r");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quiet_reporter_output();
  enter_scratch_directory(argc, argv);
  // The basic block file is not what this target is about: an empty one is read each time.
  if (!write_whole_file("empty.bb", "")) std::abort();
  install_alloc_or_exit();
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

  block_file_name = "empty.bb";
  graph_file_name = "app.bbg";
  data_file_name = "app.da";
  block_file = std::fopen(block_file_name.c_str(), "r");
  graph_file = open_bytes(graph_bytes);
  if (has_data_file) data_file = open_bytes(data_bytes);
  if (block_file && graph_file && (data_file || !has_data_file)) {
    try {
      read_files();
    } catch (const RunEnded& ended) {
      if (ended.status != 33) __builtin_trap();  // the reporter ends early with status 33 only
    }
  }
  reset_reporter();
  return 0;
}
