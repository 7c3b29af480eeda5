// tarn-lcov against tarn on the same inputs: every record's line, branch and function totals
// agree with tarn's summaries of that file, lcov --summary reads the same totals back, and
// genhtml renders the tracefile without a warning. Both built tools are run and their outputs
// parsed.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fixture_writer.h"
#include "lcov_tools.h"
#include "process.h"

namespace {

struct Totals {
  long lines = 0, lines_hit = 0, branches = 0, branches_hit = 0, functions = 0, functions_hit = 0;
  bool operator==(const Totals&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Totals& t) {
  return out << "lines " << t.lines_hit << "/" << t.lines << ", branches " << t.branches_hit << "/"
             << t.branches << ", functions " << t.functions_hit << "/" << t.functions;
}

// Each record's totals by its path, checked against the entries above them as lcov counts them.
std::map<std::string, Totals> parse_tracefile(const std::string& text) {
  std::map<std::string, Totals> records;
  std::istringstream in(text);
  std::string line, path;
  Totals counted, written;
  auto value = [&](size_t from) { return std::stol(line.substr(from)); };
  while (std::getline(in, line)) {
    if (line.starts_with("SF:")) {
      path = line.substr(3);
      counted = written = Totals{};
    } else if (line.starts_with("FNDA:")) {
      ++counted.functions;
      if (value(5) > 0) ++counted.functions_hit;
    } else if (line.starts_with("BRDA:")) {
      ++counted.branches;
      std::string taken = line.substr(line.rfind(',') + 1);
      if (taken != "-" && std::stol(taken) > 0) ++counted.branches_hit;
    } else if (line.starts_with("DA:")) {
      ++counted.lines;
      if (std::stol(line.substr(line.find(',') + 1)) > 0) ++counted.lines_hit;
    } else if (line.starts_with("FNF:")) {
      written.functions = value(4);
    } else if (line.starts_with("FNH:")) {
      written.functions_hit = value(4);
    } else if (line.starts_with("BRF:")) {
      written.branches = value(4);
    } else if (line.starts_with("BRH:")) {
      written.branches_hit = value(4);
    } else if (line.starts_with("LF:")) {
      written.lines = value(3);
    } else if (line.starts_with("LH:")) {
      written.lines_hit = value(3);
    } else if (line == "end_of_record") {
      EXPECT_EQ(written, counted) << path;
      EXPECT_FALSE(records.contains(path)) << path;
      records[path] = written;
    }
  }
  return records;
}

// tarn's file summaries ("-b" and "-f"), by source path: a percentage of a count gives back the
// count it was made from. The function lines printed before a file's summary are its functions.
std::map<std::string, Totals> parse_tarn(const std::string& out) {
  static const std::regex share(R"(^ *([0-9.]+)% of (\d+) (source lines executed|branches executed|branches taken at least once|calls executed) in (file|function) (.*)$)");
  static const std::regex none(R"(^No (executable source lines|branches|calls) in (file|function) (.*)$)");
  std::map<std::string, Totals> files;
  Totals pending;  // the functions seen since the last file summary
  std::istringstream in(out);
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    std::string what, where, name;
    long whole = 0, part = 0;
    if (std::regex_match(line, m, share)) {
      whole = std::stol(m[2]);
      part = std::lround(std::stod(m[1]) * static_cast<double>(whole) / 100);
      what = m[3];
      where = m[4];
      name = m[5];
    } else if (std::regex_match(line, m, none)) {
      what = m[1];
      where = m[2];
      name = m[3];
    } else {
      continue;
    }
    if (where == "function") {
      if (what == "source lines executed" || what == "executable source lines") {
        ++pending.functions;
        if (part > 0) ++pending.functions_hit;
      }
      continue;
    }
    Totals& file = files[name];
    if (what == "source lines executed" || what == "executable source lines") {
      file.lines = whole;
      file.lines_hit = part;
      file.functions = pending.functions;
      file.functions_hit = pending.functions_hit;
      pending = Totals{};
    } else if (what == "branches taken at least once") {
      file.branches = whole;
      file.branches_hit = part;
    }
  }
  return files;
}

std::string real(const std::string& dir) { return std::filesystem::canonical(dir).string(); }

std::string absolute(const std::string& dir, const std::string& path) {
  std::filesystem::path full = path.starts_with('/') ? std::filesystem::path(path) : std::filesystem::path(real(dir)) / path;
  return full.lexically_normal().string();
}

const char* const refused_line = "tarn-lcov: t.c: input refused, nothing of it is in the tracefile\n";

// Runs both tools on t.c in `dir` and compares; with `functions`, also FNF/FNH against the
// functions tarn -f prints before each file's summary (for objects whose functions each lie in
// one file and run their entry block whenever any of their lines runs). Returns the tracefile.
std::string compare_with_tarn(const std::string& dir, bool functions) {
  ProcessResult tarn = run_process({TARN_BIN, "-b", "-f", "-n", "t.c"}, dir);
  ProcessResult lcov = run_process({TARN_LCOV_BIN, "t.c"}, dir);
  if (tarn.exit_status != 0) {
    EXPECT_EQ(tarn.exit_status, 33);
    EXPECT_EQ(lcov.exit_status, 1);
    EXPECT_EQ(lcov.out, "");
    EXPECT_EQ(lcov.err, tarn.err + refused_line);
    return "";
  }
  EXPECT_EQ(lcov.exit_status, 0);
  EXPECT_EQ(lcov.err, tarn.err);
  std::map<std::string, Totals> records = parse_tracefile(lcov.out);
  std::map<std::string, Totals> expected;
  for (auto [path, totals] : parse_tarn(tarn.out)) {
    // lcov's tools drop a record without lines, so none is written.
    if (totals.lines == 0) continue;
    if (!functions) totals.functions = totals.functions_hit = 0;
    expected[absolute(dir, path)] = totals;
  }
  if (!functions)
    for (auto& [path, totals] : records) totals.functions = totals.functions_hit = 0;
  EXPECT_EQ(records, expected) << lcov.out << tarn.out;
  return lcov.out;
}

std::vector<std::string> with(std::vector<std::string> first, const std::vector<std::string>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// lcov --summary prints the totals of the tracefile; genhtml renders it without a warning.
// `settings` go before the other arguments.
void check_with_lcov_tools(const std::string& dir, const std::string& tracefile,
                           const std::vector<std::string>& settings = {}) {
  write_file(dir + "/project.info", tracefile);
  Totals sum;
  for (const auto& [path, t] : parse_tracefile(tracefile)) {
    sum.lines += t.lines;
    sum.lines_hit += t.lines_hit;
    sum.branches += t.branches;
    sum.branches_hit += t.branches_hit;
    sum.functions += t.functions;
    sum.functions_hit += t.functions_hit;
  }
  ProcessResult summary = run_process(lcov_command(LCOV, with(settings, {"--summary", "project.info"})), dir);
  ASSERT_EQ(summary.exit_status, 0) << summary.err;
  std::string said = summary.out + summary.err;
  EXPECT_EQ(said.find("WARNING"), std::string::npos) << said;
  auto expect_line = [&](const char* what, long hit, long found) {
    std::smatch m;
    std::regex pattern(std::string(what) + R"(\.*: (?:[0-9.]+% \((\d+) of (\d+) \w+\)|no data found))");
    ASSERT_TRUE(std::regex_search(said, m, pattern)) << said;
    if (found == 0) {
      EXPECT_FALSE(m[1].matched) << said;
    } else {
      EXPECT_EQ(std::stol(m[1]), hit) << said;
      EXPECT_EQ(std::stol(m[2]), found) << said;
    }
  };
  expect_line("lines", sum.lines_hit, sum.lines);
  expect_line("functions", sum.functions_hit, sum.functions);
  expect_line("branches", sum.branches_hit, sum.branches);

  ProcessResult html = run_process(genhtml_command(GENHTML, with(settings, {"--quiet", "-o", "html", "project.info"})), dir);
  EXPECT_EQ(html.exit_status, 0) << html.err;
  EXPECT_EQ(html.err, "");
  EXPECT_TRUE(file_exists(dir + "/html/index.html"));
}

// Sources with enough lines for any line a fixture names, so genhtml finds every one.
void write_sources(const std::string& dir, const std::vector<std::string>& names) {
  std::string text;
  for (int line = 1; line <= 20; ++line) text += "line " + std::to_string(line) + "\n";
  for (const std::string& name : names) {
    std::filesystem::create_directories(std::filesystem::path(dir + "/" + name).parent_path());
    write_file(dir + "/" + name, text);
  }
}

// The bundled sample, and objects whose functions each live in one file: every total of every
// record, functions included.
TEST(TarnLcovConsistency, SampleAndWholeFunctionObjects) {
  {
    SCOPED_TRACE("samples/coverage");
    TempDir dir;
    for (const char* name : {"sum.c", "twice.h"})
      write_file(dir.file(name), read_file(std::string(SAMPLES_DIR) + "/" + name));
    write_fixture(dir.file("t"), read_file(std::string(SAMPLES_DIR) + "/sum.txt"));
    std::string tracefile = compare_with_tarn(dir.path, true);
    check_with_lcov_tools(dir.path, tracefile);
  }
  const char* const objects[] = {
      // Functions that ran and one that did not, a header function, a call, a loop.
      "function never 3\narc 0 1 count 0\narc 0 2 count 0\narc 1 2 count 0\narc 2 0 count 0\n"
      "file h.h\nline 2\nend\nline 3\nend\nline 4\n"
      "function loop 4\narc 0 2 uncounted\narc 1 2 fallthrough uncounted\narc 2 1 count 9\n"
      "arc 2 3 count 1\narc 3 0 count 1\nfile t.c\nline 5\nend\nline 6\nend\nline 6 7\nend\nline 8\n"
      "function main 3\narc 0 1 call count 0\narc 0 1 fallthrough uncounted\narc 1 2 count 1\n"
      "arc 2 0 count 1\nline 11 12\nend\nline 13\nend\nline 14\n",
      // Every arc counted and leading to the sink; blocks sharing lines; the whole percentages
      // round to the nearest.
      "function r 6\narc 0 5 count 4\narc 1 5 count 1\narc 1 5 count 7\narc 2 5 count 1\n"
      "arc 2 5 count 2\narc 3 5 count 0\narc 3 5 call count 0\narc 4 5 count 1\narc 4 5 count 199\n"
      "arc 5 0 count 215\nfile t.c\nline 1\nend\nline 2\nend\nline 2\nend\nline 3\nend\nline 4\nend\nline 5\n",
  };
  for (const char* description : objects) {
    SCOPED_TRACE(description);
    TempDir dir;
    write_fixture(dir.file("t"), description);
    write_sources(dir.path, {"t.c", "h.h"});
    std::string tracefile = compare_with_tarn(dir.path, true);
    check_with_lcov_tools(dir.path, tracefile);
  }
}

// The README's project: objects in build/obj, whose basic block files name their sources
// relatively, as a compiler run from the source folder writes them. A source named on the
// command line is found where the user named it, its header beside it, and genhtml finds both.
TEST(TarnLcovConsistency, RelativeSourceNamesReachGenhtml) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("src"));
  std::filesystem::create_directories(dir.file("build/obj"));
  for (const char* name : {"sum.c", "twice.h"})
    write_file(dir.file(std::string("src/") + name), read_file(std::string(SAMPLES_DIR) + "/" + name));
  write_fixture(dir.file("build/obj/sum"), read_file(std::string(SAMPLES_DIR) + "/sum.txt"));
  ProcessResult run = run_process({TARN_LCOV_BIN, "-o", "build/obj", "src/sum.c"}, dir.path);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::string d = std::filesystem::canonical(dir.path).string();
  EXPECT_NE(run.out.find("SF:" + d + "/src/sum.c\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("SF:" + d + "/src/twice.h\n"), std::string::npos) << run.out;
  check_with_lcov_tools(dir.path, run.out);
}

// The one difference allowed: a branch taken once in a thousand rounds to 0%, which tarn does
// not count as taken at least once; the tracefile has its count, 1, and lcov counts it as hit.
TEST(TarnLcovConsistency, BranchTakenOnceInAThousand) {
  TempDir dir;
  write_fixture(dir.file("t"), "function f 3\narc 0 1 count 1\narc 0 2 count 999\narc 1 2 uncounted\n"
                               "arc 2 0 count 1000\nfile t.c\nline 1\nend\nline 2\nend\nline 3\n");
  ProcessResult tarn = run_process({TARN_BIN, "-b", "-n", "t.c"}, dir.path);
  EXPECT_EQ(tarn.out,
            "100.00% of 3 source lines executed in file t.c\n"
            "100.00% of 3 branches executed in file t.c\n"
            " 66.67% of 3 branches taken at least once in file t.c\n"
            "No calls in file t.c\n");
  ProcessResult lcov = run_process({TARN_LCOV_BIN, "t.c"}, dir.path);
  EXPECT_NE(lcov.out.find("BRDA:1,0,0,1\nBRDA:1,0,1,999\nBRDA:2,0,0,1\nBRF:3\nBRH:3\n"), std::string::npos)
      << lcov.out;
}

TEST(TarnLcovConsistency, RandomObjects) {
  const std::vector<std::string> names = {"t.c", "a.h", "b.h", "sub/c.h"};
  std::mt19937 rng(15);
  int completed = 0, refused = 0;
  for (int i = 0; i < 200; ++i) {
    std::string description = random_object(rng, names, false);
    SCOPED_TRACE("object " + std::to_string(i) + ":\n" + description);
    TempDir dir;
    write_fixture(dir.file("t"), description);
    std::string tracefile = compare_with_tarn(dir.path, false);
    (tracefile.empty() ? refused : completed)++;
    if (testing::Test::HasFailure()) break;
  }
  EXPECT_GT(completed, 100);
  EXPECT_GT(refused, 5);

  // Many objects of one project in one run: lcov and genhtml read what they make.
  TempDir dir;
  std::vector<std::string> inputs = {TARN_LCOV_BIN};
  for (int i = 0; inputs.size() <= 20; ++i) {
    std::string base = "o" + std::to_string(i);
    write_fixture(dir.file(base), random_object(rng, names, false));
    if (run_process({TARN_BIN, "-n", base + ".c"}, dir.path).exit_status == 0) inputs.push_back(base + ".c");
  }
  write_sources(dir.path, names);
  ProcessResult project = run_process(inputs, dir.path);
  ASSERT_EQ(project.exit_status, 0) << project.err;
  // Random graphs put blocks of unrelated flow on one line, so that a line runs while a branch on
  // it never does; lcov 2 takes that for inconsistent data and is told not to check it here.
  std::vector<std::string> settings;
  if (lcov_major_version(LCOV) >= 2) settings = {"--rc", "check_data_consistency=0"};
  check_with_lcov_tools(dir.path, project.out, settings);
}

}  // namespace
