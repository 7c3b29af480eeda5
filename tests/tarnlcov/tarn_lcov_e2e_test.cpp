// tarn-lcov run as a user would: the tracefile on standard output, tarn's messages and the
// tool's own on standard error, and the exit status, compared byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixture_writer.h"
#include "process.h"

namespace {

ProcessResult lcov(const std::string& cwd, std::vector<std::string> args) {
  args.insert(args.begin(), TARN_LCOV_BIN);
  return run_process(args, cwd);
}

// The run's exit status, tracefile and standard error, as expected.
void expect_run(const ProcessResult& run, int status, const std::string& out, const std::string& err) {
  EXPECT_EQ(run.exit_status, status);
  EXPECT_EQ(run.out, out);
  EXPECT_EQ(run.err, err);
}

// The directory as the tool sees it (a temporary directory may be reached through a link).
std::string real(const TempDir& dir) { return std::filesystem::canonical(dir.path).string(); }

// h.h's h_max tests its argument on line 2: block 1 (line 3) jumps to the exit, block 2 (line 4)
// falls through to it (line 5), whose arc back to block 0 counts the calls. Each object runs it
// `then` and `other` times.
std::string header_function(int then, int other) {
  return "function h_max 4\n"
         "arc 0 1 count " + std::to_string(then) + "\n"
         "arc 0 2 count " + std::to_string(other) + "\n"
         "arc 1 3 uncounted\n"
         "arc 2 3 uncounted fallthrough\n"
         "arc 3 0 count " + std::to_string(then + other) + "\n"
         "file h.h\nline 2\nend\nline 3\nend\nline 4\nend\nline 5\n";
}

std::string main_function(const std::string& file) {
  return "function main 2\narc 0 1 count 1\narc 1 0 count 1\nfile " + file + "\nline 3\nend\nline 4\n";
}

// Two objects that share a header: one record for it, with the counts of both added.
TEST(TarnLcovE2e, SharedHeaderGivesOneRecordWithSummedCounts) {
  TempDir dir;
  write_fixture(dir.file("a"), main_function("a.c") + header_function(3, 1));
  write_fixture(dir.file("b"), main_function("b.c") + header_function(0, 2));
  ProcessResult run = lcov(dir.path, {"-t", "unit", "b.c", "a.c"});
  const std::string d = real(dir);
  const std::string main_record = "FN:3,main\nFNDA:1,main\nFNF:1\nFNH:1\n"
                                  "BRDA:3,0,0,1\nBRF:1\nBRH:1\n"
                                  "DA:3,1\nDA:4,1\nLF:2\nLH:2\nend_of_record\n";
  expect_run(run, 0,
            "TN:unit\nSF:" + d + "/a.c\n" + main_record +
            "TN:unit\nSF:" + d + "/b.c\n" + main_record +
            "TN:unit\nSF:" + d + "/h.h\n"
            "FN:2,h_max\nFNDA:6,h_max\nFNF:1\nFNH:1\n"
            "BRDA:2,0,0,3\nBRDA:2,0,1,3\nBRDA:3,0,0,3\nBRF:3\nBRH:3\n"
            "DA:2,6\nDA:3,3\nDA:4,3\nDA:5,6\nLF:4\nLH:4\nend_of_record\n",
            "");
}

// A damaged input among good ones: tarn's message and the input's name, the others' records,
// exit status 1. Inputs tarn cannot open are refused the same way.
TEST(TarnLcovE2e, DamagedInputIsLeftOutAndTheOthersWritten) {
  TempDir dir;
  write_fixture(dir.file("a"), main_function("a.c"));
  write_fixture(dir.file("bad"), main_function("bad.c") + "truncate da 7\n");
  write_fixture(dir.file("stray"), main_function("stray.c") + "word -3\n");
  // The names "a\nb" (raw words) and "f\r" (written as "fX"): a tracefile line cannot hold them.
  write_fixture(dir.file("nl"), main_function("nl.c") + "word -1 6425185 -1\nline 5\n");
  write_fixture(dir.file("cr"), "function fX 2\narc 0 1 count 1\nfile cr.c\nline 1\n");
  std::string cr = read_file(dir.file("cr.bb"));
  cr[cr.find("fX") + 1] = '\r';
  write_file(dir.file("cr.bb"), cr);
  ProcessResult good = lcov(dir.path, {"a.c"});
  ASSERT_EQ(good.exit_status, 0);
  ProcessResult run = lcov(dir.path, {"bad.c", "a.c", "none.c", "stray.c", "nl.c", "cr.c"});
  expect_run(run, 1, good.out,
            "tarn:690: Internal compiler error in function read_files\n"
            "tarn-lcov: bad.c: input refused, nothing of it is in the tracefile\n"
            "Could not open basic block file none.bb.\n"
            "tarn-lcov: none.c: input refused, nothing of it is in the tracefile\n"
            "tarn:816: Internal compiler error in function scan_for_source_files\n"
            "tarn-lcov: stray.c: input refused, nothing of it is in the tracefile\n"
            "tarn-lcov: a source file name holds a line break\n"
            "tarn-lcov: nl.c: input refused, nothing of it is in the tracefile\n"
            "tarn-lcov: a function name holds a line break\n"
            "tarn-lcov: cr.c: input refused, nothing of it is in the tracefile\n");

  // Nothing good at all: an empty tracefile, and still status 1.
  expect_run(lcov(dir.path, {"bad.c"}), 1, "",
             "tarn:690: Internal compiler error in function read_files\n"
             "tarn-lcov: bad.c: input refused, nothing of it is in the tracefile\n");
}

// A missing data file is reported as tarn reports it and counts 0; negative counts (inconsistent
// data: block 0 of f counts -3 and block 1 -5) are written as 0, where tarn counts line 7 as run;
// a source that does not exist still gets its record; "." and ".." are taken out of the path, so
// a file named two ways is one record. The last block of a function that no block end word ends
// makes no branch entries, as in tarn.
TEST(TarnLcovE2e, MissingDataNegativeCountsAndPaths) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("obj"));
  write_fixture(dir.file("obj/n"),
                "function f 3\narc 0 1 count -5\narc 0 2 count 2\n"
                "file ../src/x.c\nline 7\nend\nline 8\nend\nline 9\n"
                "function g 2\narc 0 1 count 4\nfile ./../src/./x.c\nline 12\n");
  write_fixture(dir.file("obj/z"), "function f 2\narc 0 1 count 9\nno-da\nfile /abs/z.c\nline 1\n");
  ProcessResult run = lcov(dir.path, {"-o", "obj", "n.c", "dir/z.c"});
  const std::string d = real(dir);
  expect_run(run, 0,
            "TN:\nSF:/abs/z.c\nFN:1,f\nFNDA:0,f\nFNF:1\nFNH:0\nBRF:0\nBRH:0\n"
            "DA:1,0\nLF:1\nLH:0\nend_of_record\n"
            "TN:\nSF:" + d + "/src/x.c\nFN:7,f\nFN:12,g\nFNDA:0,f\nFNDA:4,g\nFNF:2\nFNH:1\n"
            "BRDA:7,0,0,0\nBRDA:7,0,1,2\nBRF:2\nBRH:1\n"
            "DA:7,0\nDA:8,0\nDA:9,0\nDA:12,4\nLF:4\nLH:1\nend_of_record\n",
            "Could not open data file obj/z.da.\nAssuming that all execution counts are zero.\n");
}

// A function is listed in the file of its first line word only: main's inlined header line gives
// the header a line but no function; an inline function whose code starts in the header belongs
// to it.
TEST(TarnLcovE2e, FunctionListedInTheFileOfItsFirstLine) {
  TempDir dir;
  write_fixture(dir.file("t"),
                "function main 2\narc 0 1 count 2\narc 1 0 count 2\n"
                "file t.c\nline 3\nfile h.h\nline 7\nfile t.c\nline 4\nend\nline 5\n"
                "function get 2\narc 0 1 count 5\narc 1 0 count 5\n"
                "file h.h\nline 9\nfile t.c\nline 8\nend\nline 8\n");
  ProcessResult run = lcov(dir.path, {"t.c"});
  const std::string d = real(dir);
  expect_run(run, 0,
            "TN:\nSF:" + d + "/h.h\nFN:9,get\nFNDA:5,get\nFNF:1\nFNH:1\nBRF:0\nBRH:0\n"
            "DA:7,2\nDA:9,5\nLF:2\nLH:2\nend_of_record\n"
            "TN:\nSF:" + d + "/t.c\nFN:3,main\nFNDA:2,main\nFNF:1\nFNH:1\n"
            "BRDA:4,0,0,2\nBRDA:8,0,0,5\nBRF:2\nBRH:2\n"
            "DA:3,2\nDA:4,2\nDA:5,2\nDA:8,10\nLF:4\nLH:4\nend_of_record\n",
            "");
}

TEST(TarnLcovE2e, CommandLineAndWriteFailure) {
  TempDir dir;
  write_fixture(dir.file("a"), main_function("a.c"));
  const std::string usage = "tarn-lcov [-o OBJDIR] [-t TESTNAME] FILE...\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"-o", "obj"}, {"-x", "a.c"}, {"-tname", "a.c"}, {"a.c", "-t"}, {"-", "a.c"}}) {
    expect_run(lcov(dir.path, args), 2, "", usage);
  }
  // -o at the end names no directory, as in tarn; a test name keeps only word characters.
  ProcessResult named = lcov(dir.path, {"-t", "unit test", "a.c", "-o"});
  EXPECT_TRUE(named.out.starts_with("TN:unit_test\nSF:")) << named.out;
  EXPECT_EQ(named.err,
            "tarn-lcov: characters other than letters, digits and '_' in the test name are written as '_'\n");
  EXPECT_EQ(named.exit_status, 0);

  expect_run(run_process({"sh", "-c", std::string(TARN_LCOV_BIN) + " a.c >/dev/full"}, dir.path), 1, "",
             "tarn-lcov: cannot write the tracefile: No space left on device\n");
}

}  // namespace
