// tarn given damaged coverage files and names that a shell would take apart: every run ends with
// exit status 0 or 33 and a message of its own, and writes listings only where they belong.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "coverage_fixture.h"
#include "fixture_writer.h"
#include "process.h"

namespace {

ProcessResult tarn(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), TARN_BIN);
  return run_process(args, dir.path);
}

// The run's exit status, standard output and standard error, as expected.
void expect_run(const ProcessResult& run, int status, const std::string& out, const std::string& err) {
  EXPECT_EQ(run.exit_status, status);
  EXPECT_EQ(run.out, out);
  EXPECT_EQ(run.err, err);
}

// Per-line state grows with the lines that occur, not with the highest of them: a basic block file
// of a few words that names line 50,000,000 reports normally, in little memory, and its listing
// ends with the source.
TEST(TarnDamaged, LineNumbersBeyondAnySource) {
  TempDir dir;
  write_fixture(dir.file("t"), "function f 1\nfile a.c\nline 3\nline 50000000\n");
  write_file(dir.file("a.c"), "one\ntwo\nthree\n");
  ProcessResult far = tarn(dir, {"t.c"});
  expect_run(far, 0, "  0.00% of 2 source lines executed in file a.c\nCreating a.c.tarn.\n",
             "Unexpected EOF while reading source file a.c.\n");
  EXPECT_EQ(read_file(dir.file("a.c.tarn")), "\t\tone\n\t\ttwo\n      ######    three\n");
  // A table of every line up to the highest would take 450 MB.
  EXPECT_LT(far.peak_memory_kb, 64 * 1024);

  struct Case {
    const char* what;
    const char* description;
    int exit_status;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {"a huge line before any file-name record belongs to no file",
       "function f 1\nline 50000000\nline 2147483647\nfile a.c\nline 1\n", 0,
       "  0.00% of 1 source lines executed in file a.c\n", ""},
      // The scan's own checks come first: a stray word after a huge line is still refused by it.
      {"a huge line, then a stray negative word", "function f 1\nfile a.c\nline 50000000\nword -3\n", 33, "",
       "tarn:816: Internal compiler error in function scan_for_source_files\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_fixture(dir.file("t"), c.description);
    expect_run(tarn(dir, {"-n", "t.c"}), c.exit_status, c.out, c.err);
  }
}

// The graph file and the data file cut at every length: the run either completes or ends with
// one of the reporter's own fatal messages, never with a crash or a sanitizer report.
TEST(TarnDamaged, GraphAndDataFilesCutAtEveryLength) {
  const std::string description =
      "function f 3\narc 0 1 count 5\narc 0 2 uncounted\narc 1 2 fallthrough uncounted\n"
      "arc 2 0 count 7\nfile a.c\nline 1\nend\nline 2\nend\nline 3\n"
      "function g 2\narc 0 1 call count 2\narc 1 0 uncounted\nline 5\nend\nline 6\n";
  CoverageFiles whole;
  std::string error;
  ASSERT_TRUE(build_coverage_fixture(description, &whole, &error)) << error;
  const std::regex fatal(
      "(tarn:[0-9]+: Internal compiler error in function [a-z_]+\n"
      "|No executable code associated with file t\\.c\\.\n)$");

  for (const char* cut : {"bbg", "da"}) {
    const std::string& bytes = std::string(cut) == "bbg" ? whole.bbg : whole.da;
    for (size_t length = 0; length < bytes.size(); ++length) {
      SCOPED_TRACE(std::string(cut) + " cut to " + std::to_string(length) + " bytes");
      TempDir dir;
      write_fixture(dir.file("t"), description + "truncate " + cut + " " + std::to_string(length) + "\n");
      ProcessResult result = tarn(dir, {"-b", "-f", "t.c"});
      // Summaries of functions met before a damaged part may already stand on standard output.
      if (result.exit_status == 33) {
        EXPECT_TRUE(std::regex_search(result.err, fatal)) << result.err;
      } else {
        EXPECT_EQ(result.exit_status, 0) << result.err;
      }
    }
  }
}

// Names are used as file names as they stand; none reaches a shell.
TEST(TarnDamaged, NamesWithShellMetacharacters) {
  // The fixture's names cannot hold white space; the shell would split on ';', '$(', '`' and '|'.
  const std::string source = "a;touch,PWNED$(id)`id`'q\"*|>.c";
  TempDir dir;
  write_fixture(dir.file("t"), "function f 2\narc 0 1 count 1\nfile " + source + "\nline 1\n");
  write_file(dir.file(source), "a\n");
  expect_run(tarn(dir, {"t.c"}), 0,
             "100.00% of 1 source lines executed in file " + source + "\nCreating " + source + ".tarn.\n", "");
  EXPECT_EQ(list_dir(dir.path),
            (std::vector<std::string>{source, source + ".tarn", "t.bb", "t.bbg", "t.da"}));
  EXPECT_EQ(read_file(dir.file(source + ".tarn")), "           1    a\n");
}

// A listing whose name the file system cannot take is reported and skipped; the tests run as
// root, whom a read-only directory would not stop, so an overlong name stands in for it.
TEST(TarnDamaged, ListingThatCannotBeCreated) {
  const std::string source = std::string(251, 's') + ".c";
  TempDir dir;
  write_fixture(dir.file("t"), "function f 2\narc 0 1 count 1\nfile " + source + "\nline 1\n");
  write_file(dir.file(source), "a\n");
  expect_run(tarn(dir, {"t.c"}), 0, "100.00% of 1 source lines executed in file " + source + "\n",
             "Could not open output file " + source + ".tarn.\n");
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{source, "t.bb", "t.bbg", "t.da"}));
}

// A source that is no regular file is not copied: a device would never end and a pipe would wait
// for a writer. The summary still stands and the next source is taken.
TEST(TarnDamaged, SourcesThatAreNoRegularFiles) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("pipe.c").c_str(), 0644), 0);
  std::filesystem::create_directory(dir.file("folder.c"));
  write_fixture(dir.file("t"), "function f 2\narc 0 1 count 1\nfile /dev/zero\nline 1\nfile pipe.c\nline 1\n"
                     "file folder.c\nline 1\n");
  expect_run(tarn(dir, {"t.c"}), 0,
             "100.00% of 1 source lines executed in file folder.c\n"
             "100.00% of 1 source lines executed in file pipe.c\n"
             "100.00% of 1 source lines executed in file /dev/zero\n",
             "Could not open source file folder.c.\nCould not open source file pipe.c.\n"
             "Could not open source file /dev/zero.\n");
  EXPECT_EQ(list_dir(dir.path),
            (std::vector<std::string>{"folder.c", "pipe.c", "t.bb", "t.bbg", "t.da"}));
}

}  // namespace
