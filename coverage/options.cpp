#include "options.h"

#include <cstdio>
#include <cstring>

#include "run.h"

void parse_command_line(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      // Anything else, the empty argument included, is the input name; there is only one.
      if (run_options.input_name) usage_exit();
      run_options.input_name = arg;
      continue;
    }
    // Only the second character decides: "-bogus" is "-b", "-fn" is "-f".
    switch (arg[1]) {
      case 'b':
        run_options.show_branches = true;
        break;
      case 'v':
        std::fputs("KRP tarn version 1.5\n", stderr);
        break;
      case 'n':
        run_options.write_listings = false;
        break;
      case 'l':
        run_options.long_names = true;
        break;
      case 'f':
        run_options.function_totals = true;
        break;
      case 'o':
        if (arg[2] != '\0') usage_exit();
        // The next argument is taken whatever it looks like; "-o" last leaves no directory.
        run_options.object_dir = i + 1 < argc ? argv[++i] : nullptr;
        break;
      default:
        usage_exit();
    }
  }
  if (!run_options.input_name) usage_exit();
}

std::string derive_input_name(const char* object_dir, const char* input_name, const char* extension) {
  std::string name;
  if (object_dir && object_dir[0] != '\0') {
    name = object_dir;
    if (name.back() != '/') name += '/';
    const char* slash = std::strrchr(input_name, '/');
    name += slash ? slash + 1 : input_name;
  } else {
    name = input_name;
  }
  // The last '.' anywhere counts, even one in a directory part: "-o ../obj foo" gives "..bb".
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return name + extension;
}

void open_input_files() {
  block_file_name = derive_input_name(run_options.object_dir, run_options.input_name, ".bb");
  data_file_name = derive_input_name(run_options.object_dir, run_options.input_name, ".da");
  graph_file_name = derive_input_name(run_options.object_dir, run_options.input_name, ".bbg");

  block_file = std::fopen(block_file_name.c_str(), "r");
  if (!block_file) fatal("Could not open basic block file %s.\n", block_file_name.c_str());

  // The graph and data files are read a few bytes at a time; large buffers keep the reads few.
  data_file = std::fopen(data_file_name.c_str(), "r");
  if (data_file) std::setvbuf(data_file, nullptr, _IOFBF, 1 << 16);
  if (!data_file) {
    std::fprintf(stderr, "Could not open data file %s.\n", data_file_name.c_str());
    std::fputs("Assuming that all execution counts are zero.\n", stderr);
  }

  graph_file = std::fopen(graph_file_name.c_str(), "r");
  if (!graph_file) fatal("Could not open program flow graph file %s.\n", graph_file_name.c_str());
  std::setvbuf(graph_file, nullptr, _IOFBF, 1 << 16);

  // Peek at the first byte and push it back so that the graph reader starts at the beginning.
  int first = std::getc(graph_file);
  if (first == EOF && std::feof(graph_file))
    fatal("No executable code associated with file %s.\n", run_options.input_name);
  if (first != EOF) std::ungetc(first, graph_file);
}
