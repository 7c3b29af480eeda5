#include "input_coverage.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "internal_checks.h"
#include "listings.h"
#include "source_path.h"
#include "solved_object.h"
#include "walk_plan.h"

std::optional<InputRecords> read_input_records(const char* object_dir, const char* input_name,
                                               const std::string& cwd) {
  RunOptions options;
  options.object_dir = object_dir;
  options.input_name = input_name;
  std::optional<SolvedObject> object = read_solved_object(options);
  if (!object) return std::nullopt;
  const SourceFiles& files = object->files;

  // A tracefile is lines of text: a name with a line break in it cannot be written.
  // (find_first_of searches the two characters once per character of the name.)
  auto breaks_line = [](std::string_view name) {
    return name.find('\n') != std::string_view::npos || name.find('\r') != std::string_view::npos;
  };
  for (const SourceFileEntry& entry : files) {
    if (breaks_line(entry.name)) {
      std::fprintf(stderr, "tarn-lcov: a source file name holds a line break\n");
      return std::nullopt;
    }
  }

  WalkInputs walk{&object->graphs, &object->words};
  WalkPlan plan = plan_walks(walk, files);
  WalkOptions walk_options;
  walk_options.branches = true;
  walk_options.function_starts = true;
  for (const FunctionGraph& graph : object->graphs)
    walk_options.branch_room += static_cast<size_t>(graph.arc_count);

  InputRecords records;
  std::vector<std::vector<FunctionStart>> starts(files.size());
  // A function belongs to the file of its first line word (a function that inlines header code
  // names lines of the header too).
  struct Home {
    size_t first_word = SIZE_MAX;
    size_t file = 0;
  };
  std::vector<Home> homes(plan.functions_met + 1);
  for (size_t i = 0; i < files.size(); ++i) {
    FileCoverage coverage;
    Check failed = walk_source_file(walk, plan, i, files[i], walk_options, coverage);
    if (failed != Check::none) {
      report_internal_error(failed, object->block_file_name);
      return std::nullopt;
    }
    for (const FunctionStart& f : coverage.functions) {
      if (breaks_line(f.name)) {
        std::fprintf(stderr, "tarn-lcov: a function name holds a line break\n");
        return std::nullopt;
      }
      Home& home = homes[f.function];
      if (f.first_word < home.first_word) home = Home{f.first_word, i};
    }
    starts[i] = std::move(coverage.functions);
    records.emplace_back(absolute_source_path(join_source_path(options, files[i].name), cwd),
                         make_source_record(coverage));
  }
  for (size_t i = 0; i < files.size(); ++i) {
    std::vector<FunctionStart> own;
    for (const FunctionStart& f : starts[i])
      if (homes[f.function].file == i) own.push_back(f);
    records[i].second.functions = function_counts(std::move(own));
  }
  return records;
}
