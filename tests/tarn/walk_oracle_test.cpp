// Each source file's report walks only that file's stretches of the basic block words; the
// straightforward walk goes over all of them once per file. On many random inputs both must
// print the same, write the same listings and end with the same status.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fixture_writer.h"
#include "process.h"

namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  std::map<std::string, std::string> files;  // every file of the run's directory but the inputs
};

struct Case {
  std::string description;
  std::map<std::string, std::string> sources;
  std::vector<std::string> options;
};

const std::vector<std::string> names = {"t.c", "a.h", "b.h", "sub/c.h", "./a.h"};

std::string random_source(std::mt19937& rng) {
  std::string text;
  for (unsigned lines = rng() % 16; lines > 0; --lines) {
    text += "line " + std::to_string(rng() % 1000);
    if (rng() % 10 == 0) text += std::string(230, 'x');  // read in several chunks
    text += '\n';
  }
  if (rng() % 4 == 0) text += "no newline";
  return text;
}

// A damaged random object, some of its sources, and some options.
Case random_case(std::mt19937& rng) {
  Case c;
  auto pick = [&](size_t n) { return static_cast<int>(rng() % n); };
  c.description = random_object(rng, names, true);
  for (const std::string& name : names)
    if (pick(6) != 0) c.sources[name] = random_source(rng);
  for (const char* option : {"-b", "-f", "-n", "-l"})
    if (pick(2) == 0) c.options.push_back(option);
  return c;
}

Outcome run(const char* binary, const Case& c) {
  TempDir dir;
  write_fixture(dir.file("t"), c.description);
  std::filesystem::create_directories(dir.file("sub"));
  for (const auto& [name, text] : c.sources) write_file(dir.file(name), text);
  std::vector<std::string> args = {binary};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back("t.c");
  ProcessResult result = run_process(args, dir.path);
  Outcome outcome{result.exit_status, result.out, result.err, {}};
  for (const std::string& name : list_dir(dir.path)) {
    std::string path = dir.file(name);
    if (std::filesystem::is_regular_file(path) && !c.sources.contains(name) && name != "t.bb" &&
        name != "t.bbg" && name != "t.da")
      outcome.files[name] = read_file(path);
  }
  return outcome;
}

TEST(WalkOracle, RandomBlockFilesReportAlike) {
  std::mt19937 rng(2024);
  int completed = 0, refused = 0, mismatched = 0;
  for (int i = 0; i < 300; ++i) {
    Case c = random_case(rng);
    Outcome expected = run(STRAIGHTFORWARD_BIN, c);
    Outcome actual = run(TARN_BIN, c);
    std::string what = "case " + std::to_string(i) + ":\n" + c.description;
    ASSERT_EQ(actual.status, expected.status) << what;
    ASSERT_EQ(actual.out, expected.out) << what;
    ASSERT_EQ(actual.err, expected.err) << what;
    ASSERT_EQ(actual.files, expected.files) << what;
    if (expected.status == 0) ++completed;
    if (expected.status == 33) ++refused;
    if (expected.err.find("didn't use all bb entries") != std::string::npos) ++mismatched;
  }
  // The inputs reach the paths that matter: complete runs, refused block files, and functions
  // whose block counts do not fit, reported once per source file.
  EXPECT_GT(completed, 100);
  EXPECT_GT(refused, 20);
  EXPECT_GT(mismatched, 20);
}

}  // namespace
