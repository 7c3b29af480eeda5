#include "input_files.h"

#include <utility>

StepResult<InputFiles> open_input_files(const RunOptions& options) {
  InputFiles files;
  files.block_file_name = derive_input_name(options.object_dir, options.input_name, ".bb");
  files.data_file_name = derive_input_name(options.object_dir, options.input_name, ".da");
  files.graph_file_name = derive_input_name(options.object_dir, options.input_name, ".bbg");

  files.block_file.reset(std::fopen(files.block_file_name.c_str(), "r"));
  if (!files.block_file)
    return fault<InputFiles>("Could not open basic block file " + files.block_file_name + ".\n");

  // Not a fault: the run goes on with counts of 0, and the warning comes before anything else it
  // writes, a fault of the graph file included.
  files.data_file.reset(std::fopen(files.data_file_name.c_str(), "r"));
  if (!files.data_file) {
    std::fprintf(stderr, "Could not open data file %s.\n", files.data_file_name.c_str());
    std::fputs("Assuming that all execution counts are zero.\n", stderr);
  }

  files.graph_file.reset(std::fopen(files.graph_file_name.c_str(), "r"));
  if (!files.graph_file)
    return fault<InputFiles>("Could not open program flow graph file " + files.graph_file_name + ".\n");
  FILE* graph = files.graph_file.get();

  // Peek at the first byte and push it back so that the graph reader starts at the beginning.
  int first = std::getc(graph);
  if (first == EOF && std::feof(graph))
    return fault<InputFiles>(std::string("No executable code associated with file ") + options.input_name + ".\n");
  if (first != EOF) std::ungetc(first, graph);
  return {std::move(files), {}};
}
