// The run's steps as a companion takes them: several inputs in one process, a damaged one
// reported and passed by, and the numbers of a good one gathered without printing a report.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "coverage_fixture.h"
#include "fixture_writer.h"
#include "file_walk.h"
#include "process.h"
#include "solved_object.h"
#include "walk_plan.h"

namespace {

struct Gathered {
  std::vector<std::pair<int32_t, int64_t>> lines;
  std::vector<std::tuple<uint32_t, int32_t, int32_t, bool>> branches;
  std::vector<std::tuple<std::string, int32_t, int32_t>> functions;
};

// Every step up to the walk of the first source file; the fault of the step that refuses the input.
StepResult<Gathered> gather(const std::string& input) {
  RunOptions options;
  options.input_name = input.c_str();
  StepResult<SolvedObject> object = read_solved_object(options);
  if (!object.fault.empty()) return {{}, object.fault};
  const SourceFiles& files = object.value.files;
  if (files.empty()) return {{}, "no source file"};
  WalkInputs walk{&object.value.graphs, &object.value.words};
  WalkPlan plan = plan_walks(walk, files);
  WalkOptions walk_options;
  walk_options.branches = true;
  walk_options.function_starts = true;
  FileCoverage coverage;
  Check failed = walk_source_file(walk, plan, 0, files.front(), walk_options, coverage);
  if (failed != Check::none) return {{}, internal_error(failed, object.value.block_file_name)};
  Gathered gathered;
  for_each_code_line(coverage.lines,
                     [&](int32_t line, int64_t count) { gathered.lines.emplace_back(line, count); });
  for (const LineBranch& b : coverage.branches)
    gathered.branches.emplace_back(b.line, b.arc_count, b.block_count, b.is_call);
  for (const FunctionStart& f : coverage.functions)
    gathered.functions.emplace_back(std::string(f.name), f.first_line, f.entry_count);
  return {gathered, {}};
}

TEST(RunSteps, OneInputAfterAnotherInOneProcess) {
  TempDir dir;
  const std::string blocks = "file a.c\nline 3\nend\nline 4\nend\nline 5\nend\nline 6 3\n";
  write_fixture(dir.file("bad"), std::string(worked_example) + blocks + "truncate da 7\n");
  write_fixture(dir.file("good"), std::string(worked_example) + blocks);

  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(gather(dir.file("bad.c")).fault, "tarn:690: Internal compiler error in function read_files\n");

    StepResult<Gathered> gathered = gather(dir.file("good.c"));
    ASSERT_EQ(gathered.fault, "");
    const Gathered* good = &gathered.value;
    // Blocks 0 to 3 count 10, 7, 3 and 10; line 3 is named by blocks 0 and 3.
    EXPECT_EQ(good->lines, (std::vector<std::pair<int32_t, int64_t>>{{3, 20}, {4, 7}, {5, 3}, {6, 10}}));
    // Each ended block's arcs, with the arc's count and its block's; block 3 is ended by no word.
    using Entry = std::tuple<uint32_t, int32_t, int32_t, bool>;
    EXPECT_EQ(good->branches,
              (std::vector<Entry>{{3, 7, 10, false}, {3, 3, 10, false}, {4, 7, 7, false}, {5, 3, 3, false}}));
    using Function = std::tuple<std::string, int32_t, int32_t>;
    EXPECT_EQ(good->functions, (std::vector<Function>{{"main", 3, 10}}));
  }
}

}  // namespace
