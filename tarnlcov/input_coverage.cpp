#include "input_coverage.h"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "internal_checks.h"
#include "listings.h"
#include "source_path.h"
#include "solved_object.h"
#include "walk_plan.h"

namespace {

// A tracefile is lines of text: a name with a line break in it cannot be written.
// (find_first_of searches the two characters once per character of the name.)
bool breaks_line(std::string_view name) {
  return name.find('\n') != std::string_view::npos || name.find('\r') != std::string_view::npos;
}

std::string source_names_fault(const SourceFiles& files) {
  for (const SourceFileEntry& entry : files)
    if (breaks_line(entry.name)) return "tarn-lcov: a source file name holds a line break\n";
  return {};
}

// Where a source that the basic block file names lies: an absolute name as it is; a relative name
// that the input itself ends with ("sum.c" of "src/sum.c") where the user named it; any other
// relative name in the object directory, as tarn looks for it, or beside the input when only
// there is such a file (a header of a compiler run from the source folder). Relative to the
// current directory.
std::string source_location(const RunOptions& options, const std::string& name) {
  if (name.starts_with('/')) return name;
  const std::string_view input = options.input_name;
  if (input == name || (input.ends_with(name) && input[input.size() - name.size() - 1] == '/'))
    return std::string(input);
  std::string in_object_dir = join_source_path(options, name);
  const size_t slash = input.rfind('/');
  if (slash == std::string_view::npos) return in_object_dir;
  std::string beside_input = std::string(input.substr(0, slash + 1)) + name;
  std::error_code error;
  if (!std::filesystem::exists(in_object_dir, error) && std::filesystem::exists(beside_input, error))
    return beside_input;
  return in_object_dir;
}

// Every walk makes branch entries and gathers the functions' first lines.
WalkOptions record_walk_options(const FunctionGraphs& graphs) {
  WalkOptions options;
  options.branches = true;
  options.function_starts = true;
  for (const FunctionGraph& graph : graphs) options.branch_room += static_cast<size_t>(graph.arc_count);
  return options;
}

// A function belongs to the file of its first line word (a function that inlines header code
// names lines of the header too).
struct Home {
  size_t first_word = SIZE_MAX;
  size_t file = 0;
};

// Each file's records as its walk makes them, with the functions that name its lines.
struct WalkedFiles {
  InputRecords records;
  std::vector<std::vector<FunctionStart>> starts;  // per file
  std::vector<Home> homes;                         // per function-name record, counted from 1
};

StepResult<WalkedFiles> walk_every_file(const SolvedObject& object, const RunOptions& options,
                                        const std::string& cwd) {
  const SourceFiles& files = object.files;
  WalkInputs walk{&object.graphs, &object.words};
  WalkPlan plan = plan_walks(walk, files);
  WalkOptions walk_options = record_walk_options(object.graphs);
  WalkedFiles walked{{}, std::vector<std::vector<FunctionStart>>(files.size()),
                     std::vector<Home>(plan.functions_met + 1)};
  for (size_t i = 0; i < files.size(); ++i) {
    FileCoverage coverage;
    Check failed = walk_source_file(walk, plan, i, files[i], walk_options, coverage);
    if (failed != Check::none) return fault<WalkedFiles>(internal_error(failed, object.block_file_name));
    for (const FunctionStart& f : coverage.functions) {
      if (breaks_line(f.name)) return fault<WalkedFiles>("tarn-lcov: a function name holds a line break\n");
      Home& home = walked.homes[f.function];
      if (f.first_word < home.first_word) home = Home{f.first_word, i};
    }
    walked.starts[i] = std::move(coverage.functions);
    walked.records.emplace_back(absolute_source_path(source_location(options, files[i].name), cwd),
                                make_source_record(coverage));
  }
  return {std::move(walked), {}};
}

// Each record takes the functions whose home is its file.
InputRecords with_home_functions(WalkedFiles walked) {
  for (size_t i = 0; i < walked.records.size(); ++i) {
    std::vector<FunctionStart> own;
    for (const FunctionStart& f : walked.starts[i])
      if (walked.homes[f.function].file == i) own.push_back(f);
    walked.records[i].second.functions = function_counts(std::move(own));
  }
  return std::move(walked.records);
}

}  // namespace

StepResult<InputRecords> read_input_records(const char* object_dir, const char* input_name,
                                            const std::string& cwd) {
  RunOptions options;
  options.object_dir = object_dir;
  options.input_name = input_name;
  StepResult<SolvedObject> object = read_solved_object(options);
  if (failed(object)) return fault_of<InputRecords>(object);
  if (std::string names = source_names_fault(object.value.files); !names.empty()) return fault<InputRecords>(names);
  StepResult<WalkedFiles> walked = walk_every_file(object.value, options, cwd);
  if (failed(walked)) return fault_of<InputRecords>(walked);
  return {with_home_functions(std::move(walked.value)), {}};
}
