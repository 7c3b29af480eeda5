#include "options.h"

#include <cstring>

namespace {

// The usage line, after the banners of the -v options met before the fault.
StepResult<RunOptions> usage(const RunOptions& options) {
  return fault<RunOptions>(version_banners(options) + "tarn [-b] [-v] [-n] [-l] [-f] [-o OBJDIR] file\n");
}

}  // namespace

std::string version_banners(const RunOptions& options) {
  std::string banners;
  for (int i = 0; i < options.version_requests; ++i) banners += "KRP tarn version 1.5\n";
  return banners;
}

StepResult<RunOptions> parse_command_line(int argc, char** argv) {
  RunOptions options;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      // Anything else, the empty argument included, is the input name; there is only one.
      if (options.input_name) return usage(options);
      options.input_name = arg;
      continue;
    }
    // Only the second character decides: "-bogus" is "-b", "-fn" is "-f".
    switch (arg[1]) {
      case 'b':
        options.show_branches = true;
        break;
      case 'v':
        ++options.version_requests;
        break;
      case 'n':
        options.write_listings = false;
        break;
      case 'l':
        options.long_names = true;
        break;
      case 'f':
        options.function_totals = true;
        break;
      case 'o':
        if (arg[2] != '\0') return usage(options);
        // The next argument is taken whatever it looks like; "-o" last leaves no directory.
        options.object_dir = i + 1 < argc ? argv[++i] : nullptr;
        break;
      default:
        return usage(options);
    }
  }
  if (!options.input_name) return usage(options);
  return {options, {}};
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
