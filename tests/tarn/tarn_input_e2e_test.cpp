// The reporter's command line and input files, run as a user runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "coverage_fixture.h"
#include "fixture_writer.h"
#include "process.h"

namespace {

// Expected on stderr, alone or after banners, for every rejected command line; the run still ends
// with status 33.
const std::string usage = "tarn [-b] [-v] [-n] [-l] [-f] [-o OBJDIR] file\n";
// The cases expect it once for each argument that begins with -v, ahead of any usage line or file
// message.
const std::string banner = "KRP tarn version 1.5\n";

// Runs the built tarn in dir.path with the given arguments after the program path, so every
// relative input name resolves inside the temporary directory.
ProcessResult tarn(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), TARN_BIN);
  return run_process(args, dir.path);
}

// Checks status, stderr and stdout together; stdout defaults to empty, so a run that prints any
// report fails unless the case expects it.
void expect_run(const ProcessResult& r, int status, const std::string& err, const std::string& out = "") {
  EXPECT_EQ(r.exit_status, status);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.out, out);
}

// The flow-graph example with its counts; no basic block words, so nothing is reported.
const std::string worked_run = std::string(worked_example) + "truncate bb 0\n";

// Rejected command lines end in the usage line, and accepted ones fail at the missing basic block
// file; both give status 33. Per the cases, a glued -ofoo, a lone dash, an upper-case -B, two
// inputs and no input are refused, while -bogus, -fn and -l pass.
TEST(TarnCommandLine, UsageAndBanner) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{}, usage},
      {{"-v"}, banner + usage},
      {{"-ofoo", "foo.c"}, usage},
      {{"-", "foo.c"}, usage},
      {{"-B", "foo.c"}, usage},
      {{"a.c", "b.c"}, usage},
      {{"-o", "obj"}, usage},
      {{"-v", "-version", "-x", "foo.c"}, banner + banner + usage},
      {{"foo.c", "-v", "-q"}, banner + usage},
      // Accepted command lines get as far as the first input file.
      {{"-v", "foo.c"}, banner + "Could not open basic block file foo.bb.\n"},
      {{"-bogus", "-fn", "-l", "foo.c"}, "Could not open basic block file foo.bb.\n"},
  };
  // One directory serves all cases because no case writes a file into it.
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    expect_run(tarn(dir, c.args), 33, c.err);
  }
}

// Each derived name is seen in the message about its file: first nothing exists, then only the
// basic block file, then all three with an empty graph file.
TEST(TarnInputFiles, DerivedNamesAndOpeningOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string bb, da, bbg;
  };
  // Each name is cut at the last dot anywhere, even inside a directory part: ./foo keeps only the
  // text before its leading dot, giving .bb, and ../obj/foo gives ..bb. With an object directory
  // only the input's last component is kept. A trailing slash or an empty -o adds nothing, a later
  // -o with no value drops an earlier object directory, and -o takes -b as its value.
  const Case cases[] = {
      {{"foo.c"}, "foo.bb", "foo.da", "foo.bbg"},
      {{"src/foo.c"}, "src/foo.bb", "src/foo.da", "src/foo.bbg"},
      {{"-o", "obj", "src/foo.c"}, "obj/foo.bb", "obj/foo.da", "obj/foo.bbg"},
      {{"-o", "obj/", "foo.c"}, "obj/foo.bb", "obj/foo.da", "obj/foo.bbg"},
      {{"-o", "obj", "foo"}, "obj/foo.bb", "obj/foo.da", "obj/foo.bbg"},
      {{"a.b.c"}, "a.b.bb", "a.b.da", "a.b.bbg"},
      {{"foo."}, "foo.bb", "foo.da", "foo.bbg"},
      {{"./foo"}, ".bb", ".da", ".bbg"},
      {{"-o", "../obj", "foo"}, "..bb", "..da", "..bbg"},
      {{"-o", "-b", "foo.c"}, "-b/foo.bb", "-b/foo.da", "-b/foo.bbg"},
      {{"-o", "", "src/foo.c"}, "src/foo.bb", "src/foo.da", "src/foo.bbg"},
      {{""}, ".bb", ".da", ".bbg"},
      {{"foo.c", "-o"}, "foo.bb", "foo.da", "foo.bbg"},
      {{"-o", "obj", "foo.c", "-o"}, "foo.bb", "foo.da", "foo.bbg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // A fresh directory per case, since each case adds files in three stages.
    TempDir dir;
    expect_run(tarn(dir, c.args), 33, "Could not open basic block file " + c.bb + ".\n");

    // The object directory or source subdirectory in the name must exist before the basic block
    // file can be written there.
    std::filesystem::create_directories(std::filesystem::path(dir.file(c.bb)).parent_path());
    write_file(dir.file(c.bb), "");
    // A missing data file only warns that counts are taken as zero; the missing graph file then
    // ends the run.
    expect_run(tarn(dir, c.args), 33,
               "Could not open data file " + c.da + ".\nAssuming that all execution counts are zero.\n" +
                   "Could not open program flow graph file " + c.bbg + ".\n");

    // With all three files present but empty, the run gets past opening and finds no code.
    write_file(dir.file(c.da), "");
    write_file(dir.file(c.bbg), "");
    // The input name as typed: the last argument that is no option and not after -o.
    std::string input;
    // Skips the value after each -o, and a trailing -o just ends the loop; keeps the last other
    // argument that is empty or does not begin with a dash, so -o obj foo.c -o gives foo.c.
    for (size_t i = 0; i < c.args.size(); ++i) {
      if (c.args[i] == "-o") ++i;
      else if (c.args[i].empty() || c.args[i][0] != '-') input = c.args[i];
    }
    expect_run(tarn(dir, c.args), 33, "No executable code associated with file " + input + ".\n");
  }
}

// With the worked example's counts but no basic block words, a run succeeds and prints nothing on
// stdout.
TEST(TarnInputFiles, CompleteRuns) {
  TempDir dir;
  write_fixture(dir.file("foo"), worked_run);
  expect_run(tarn(dir, {"-v", "foo.c"}), 0, banner);

  TempDir no_data;
  // The same example without its data file still ends with status 0, after the zero-counts
  // warning.
  write_fixture(no_data.file("foo"), worked_run + "no-da\n");
  expect_run(tarn(no_data, {"foo.c"}), 0,
             "Could not open data file foo.da.\nAssuming that all execution counts are zero.\n");
}

// Bytes appended after the data file's counts: only whole 8-byte fields draw the warning, and
// every run here ends with status 0. A piece shorter than a field, and the listed field that
// cannot be decoded, pass without it.
TEST(TarnInputFiles, SurplusCounts) {
  struct Case {
    const char* name;
    std::string extra;
    std::string err;
  };
  const std::string warning = ".da file contents not exhausted\n";
  const Case cases[] = {
      {"exact", "", ""},
      {"one field over", "da-bytes 01 00 00 00 00 00 00 00\n", warning},
      {"three fields over",
       "da-bytes 01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 80 03 00 00 00 00 00 00 00\n", warning},
      {"a piece of a field", "da-bytes 01 00 00 00 00\n", ""},
      {"seven bytes", "da-bytes 01 02 03 04 05 06 07\n", ""},
      {"an undecodable field", "da-bytes 00 00 00 00 01 00 00 00\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_fixture(dir.file("foo"), worked_run + c.extra);
    expect_run(tarn(dir, {"foo.c"}), 0, c.err);
  }
}

// Builds the internal error text tarn writes to stderr for a failed check, from the number and the
// function name it reports.
std::string internal(int line, const char* function) {
  return "tarn:" + std::to_string(line) + ": Internal compiler error in function " + function + "\n";
}

// Damaged graph, data and count inputs, each stopping the run with status 33 and exactly one
// internal error message.
TEST(TarnInputFiles, InternalErrors) {
  const char* const create = "create_program_flow_graph";
  struct Case {
    const char* name;
    std::string description;
    std::string err;
  };
  // A two-block function with both arcs uncounted; after the worked example it leaves counts the
  // solver cannot determine, and it also opens the over-32-bit count case.
  const std::string uncounted_pair = "function f 2\narc 0 1 uncounted\narc 1 0 uncounted\n";
  const Case cases[] = {
      {"data file of 7 bytes", worked_run + "truncate da 7\n", internal(690, "read_files")},
      {"empty data file", worked_run + "truncate da 0\n", internal(690, "read_files")},
      {"two arcs over the total", "function f 2\narc 0 1\narc 0 1\narc 1 0\narc-total 1\n", internal(501, create)},
      {"one arc over the total", "function f 2\narc 0 1\narc 0 1\narc 1 0\narc-total 2\n", internal(517, create)},
      {"one arc under the total", "function f 2\narc 0 1\narc 0 1\narc 1 0\narc-total 4\n", internal(517, create)},
      // Counts beyond what the file holds do not pre-empt the arc total checks.
      {"total beyond the file", "function f 2\narc 0 1\narc 1 0\narc-total 2147483647\n", internal(517, create)},
      {"successors beyond the file, total 0",
       "bbg-bytes 02 00 00 00 00 00 00 00 FF FF FF 7F 00 00 00 00 00 00 00 00\n", internal(501, create)},
      {"end marker FF FF FF FF", worked_run + "end-marker -2147483647\n", internal(523, create)},
      {"one count short", worked_run + "function g 2\narc 0 1 count 1\narc 1 0 uncounted\ntruncate da -8\n",
       internal(546, create)},
      {"count of more than 32 bits",
       uncounted_pair + "da-bytes 00 00 00 00 01 00 00 00\nfunction g 2\narc 0 1\narc 1 0 uncounted\n",
       internal(546, create)},
      {"undetermined counts", worked_run + uncounted_pair, internal(675, "solve_program_flow_graph")},
      // Damaged records.
      {"record ends inside an arc over the total", "bbg-bytes 01 00 00 00 00 00 00 00 05 00 00 00 00 00 00 00 00 00\n",
       internal(470, create)},
      {"record cut short", worked_run + "truncate bbg -2\n", internal(494, create)},
      {"piece after the last record", worked_run + "bbg-bytes 01 00\n", internal(470, create)},
      {"negative block count", "function f -1\n", internal(480, create)},
      {"blocks beyond the file", "bbg-bytes E8 03 00 00 00 00 00 00\n", internal(484, create)},
      {"negative successor count", "bbg-bytes 01 00 00 00 00 00 00 00 05 00 00 80 01 00 00 80\n", internal(490, create)},
      {"successors beyond the file", "bbg-bytes 01 00 00 00 FF FF FF 7F FF FF FF 7F 01 00 00 80\n", internal(494, create)},
      {"target past the last block", "function f 2\narc 0 2\n", internal(508, create)},
      {"negative target", "function f 2\narc 1 -1\n", internal(508, create)},
  };
  // Each case writes its fixture into a fresh directory as foo's files and runs on foo.c.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_fixture(dir.file("foo"), c.description);
    expect_run(tarn(dir, {"foo.c"}), 33, c.err);
  }
}

TEST(TarnInputFiles, UnreadableBlockFile) {
  TempDir dir;
  write_fixture(dir.file("foo"), worked_run);
  // The block file the fixture wrote is replaced by a directory of the same name.
  std::filesystem::remove(dir.file("foo.bb"));
  // A directory opens for reading but delivers none of the bytes its size promises.
  std::filesystem::create_directory(dir.file("foo.bb"));
  // The entry gives the directory content, so file systems that size directories report a nonzero
  // size for it.
  write_file(dir.file("foo.bb/entry"), "x");
  struct stat status;
  ASSERT_EQ(stat(dir.file("foo.bb").c_str(), &status), 0);
  // Where directories report size zero, an empty read would match the promised size and the run
  // would not fail, so the case is skipped.
  if (status.st_size == 0) GTEST_SKIP() << "directories here have no size";
  // Opening succeeds but reading fails, which tarn reports differently from a file it cannot open.
  expect_run(tarn(dir, {"foo.c"}), 33, "Could not read basic block file foo.bb.\n");
}

}  // namespace
