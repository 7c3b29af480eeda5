// tarn run as a user would: summaries on standard output, diagnostics on standard error, the exit
// status and every annotated listing, compared byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "coverage_fixture.h"
#include "fixture_writer.h"
#include "process.h"

namespace {

// What one run of tarn left behind. `expect_outcome` compares all four parts. The status stays -1
// only if it is never filled in from a process result.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  std::map<std::string, std::string> listings;  // every .tarn file of the run's directory
};

// Puts `TARN_BIN` in front as argv[0] and runs it in cwd. It then gathers only the regular `.tarn`
// files at the top of cwd. A directory that happens to be named `.tarn`, such as the `b.c.tarn`
// one made by the unopenable-listing test, is left out. Listings written anywhere else are not
// seen here, so tests that care must look for them separately.
Outcome run_tarn(const std::string& cwd, std::vector<std::string> args) {
  args.insert(args.begin(), TARN_BIN);
  ProcessResult result = run_process(args, cwd);
  Outcome outcome{result.exit_status, result.out, result.err, {}};
  for (const std::string& name : list_dir(cwd)) {
    std::string path = cwd + "/" + name;
    if (name.ends_with(".tarn") && std::filesystem::is_regular_file(path)) {
      outcome.listings[name] = read_file(path);
    }
  }
  return outcome;
}

// A description, its sources, and one run on "t.c" (so the inputs are t.bb, t.bbg and t.da).
Outcome run_fixture(const std::string& description, const std::map<std::string, std::string>& sources,
                    std::vector<std::string> options = {}) {
  // Each call gets a fresh directory. The fixture is written under the stem "t", so that the input
  // `t.c` used below finds its data files.
  TempDir dir;
  write_fixture(dir.file("t"), description);
  for (const auto& [name, text] : sources) write_file(dir.file(name), text);
  // The input name goes after any options, which is the order the `-b -f` cases rely on.
  options.push_back("t.c");
  return run_tarn(dir.path, options);
}

using Listings = std::map<std::string, std::string>;

// The run's exit status, standard error, standard output and listings, as expected.
void expect_outcome(const Outcome& run, const Outcome& expected, const std::string& what = "") {
  // The `what` label says which case of a table-driven test failed.
  EXPECT_EQ(run.status, expected.status) << what;
  EXPECT_EQ(run.err, expected.err) << what;
  EXPECT_EQ(run.out, expected.out) << what;
  EXPECT_EQ(run.listings, expected.listings) << what;
}

// A literal with its zero bytes kept.
template <size_t N>
std::string with_zeros(const char (&text)[N]) {
  // N - 1 drops the literal's terminating zero. Building the string from a plain `const char*`
  // would stop at the first embedded zero. Example: "a\0z\n" has N = 5, and the result keeps all 4
  // bytes.
  return std::string(text, N - 1);
}

// ---- the sample program: sum.c calls pick, which calls twice from twice.h ----

void copy_sample(const TempDir& dir, const std::string& subdir, const std::string& base_dir) {
  // The sources go under `subdir` and the fixture under `base_dir`. The object-directory test puts
  // both in "obj/". The long-names test keeps the sources at the top and puts the fixture in
  // "src/".
  for (const char* name : {"sum.c", "twice.h"}) {
    write_file(dir.file(subdir + name), read_file(std::string(SAMPLES_DIR) + "/" + name));
  }
  write_fixture(dir.file(base_dir + "sum"), read_file(std::string(SAMPLES_DIR) + "/sum.txt"));
}

// Lines without code get two tabs as their prefix. Lines that ran get a right-aligned count. Lines
// with code that never ran show "######" instead of a count.
const char* const sum_listing =
    "\t\t#include \"twice.h\"\n"
    "\t\t\n"
    "\t\tstatic int pick(int v)\n"
    "\t\t{\n"
    "           3      if (v > 2)\n"
    "      ######        return twice(v);\n"
    "           3      return 0;\n"
    "           3    }\n"
    "\t\t\n"
    "\t\tint main(void)\n"
    "\t\t{\n"
    "           1      int sum = 0;\n"
    "           8      for (int i = 0; i < 3; i++)\n"
    "           6        sum += pick(i);\n"
    "           1      return sum;\n"
    "           1    }\n";

// Branch and call lines follow the source line they belong to, and their numbering restarts on
// each line. A call on a line that never ran is reported as "never executed".
const char* const sum_listing_with_branches =
    "\t\t#include \"twice.h\"\n"
    "\t\t\n"
    "\t\tstatic int pick(int v)\n"
    "\t\t{\n"
    "           3      if (v > 2)\n"
    "branch 0 taken = 0%\n"
    "branch 1 taken = 100%\n"
    "      ######        return twice(v);\n"
    "call 0 never executed\n"
    "           3      return 0;\n"
    "branch 0 taken = 100%\n"
    "           3    }\n"
    "\t\t\n"
    "\t\tint main(void)\n"
    "\t\t{\n"
    "           1      int sum = 0;\n"
    "           8      for (int i = 0; i < 3; i++)\n"
    "branch 0 taken = 100%\n"
    "branch 1 taken = 75%\n"
    "           6        sum += pick(i);\n"
    "call 0 returns = 100%\n"
    "           1      return sum;\n"
    "           1    }\n";

// Only the fall-through arc leaves twice's block, so it has no branch lines either way.
const char* const twice_listing =
    "\t\t/* Doubles its argument; only large values get here. */\n"
    "\t\tstatic int twice(int x)\n"
    "\t\t{\n"
    "      ######      return x + x;\n"
    "      ######    }\n";

// The per-function totals that `-b -f` prints before the file's own totals. For example, pick's
// 66.67% is 2 of its 3 branches taken.
const char* const pick_and_main_totals =
    " 75.00% of 4 source lines executed in function pick\n"
    "100.00% of 3 branches executed in function pick\n"
    " 66.67% of 3 branches taken at least once in function pick\n"
    "  0.00% of 1 calls executed in function pick\n"
    "100.00% of 5 source lines executed in function main\n"
    "100.00% of 2 branches executed in function main\n"
    "100.00% of 2 branches taken at least once in function main\n"
    "100.00% of 1 calls executed in function main\n";
// These are pick's and main's figures added up. Branches: 3 + 2 = 5, and 2 + 2 = 4 taken, giving
// 80%. Calls: 1 of 2 executed, giving 50%. The line totals work the same way: 3 + 5 = 8 of 4 + 5 =
// 9 lines, giving 88.89%.
const char* const sum_file_branches =
    "100.00% of 5 branches executed in file sum.c\n"
    " 80.00% of 5 branches taken at least once in file sum.c\n"
    " 50.00% of 2 calls executed in file sum.c\n";
// When a function has no branches or no calls, a "No ..." sentence takes the place of a
// percentage.
const char* const twice_totals =
    "  0.00% of 2 source lines executed in function twice\n"
    "No branches in function twice\n"
    "No calls in function twice\n";
const char* const twice_file_branches = "No branches in file twice.h\nNo calls in file twice.h\n";

// The output order per source is: function totals (`-f`), line total, branch and call totals
// (`-b`), then the "Creating" line. `-n` drops the listings and their "Creating" lines but keeps
// every summary. In "-bf" only the `b` counts, so that case behaves like `-b -f`.
TEST(ListingsEndToEnd, SampleUnderEachOption) {
  const std::string sum_lines = " 88.89% of 9 source lines executed in file sum.c\n";
  const std::string twice_lines = "  0.00% of 2 source lines executed in file twice.h\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
    Listings listings;
  };
  const Case cases[] = {
      {{"sum.c"},
       sum_lines + "Creating sum.c.tarn.\n" + twice_lines + "Creating twice.h.tarn.\n",
       {{"sum.c.tarn", sum_listing}, {"twice.h.tarn", twice_listing}}},
      {{"-b", "sum.c"},
       sum_lines + sum_file_branches + "Creating sum.c.tarn.\n" + twice_lines +
           twice_file_branches + "Creating twice.h.tarn.\n",
       {{"sum.c.tarn", sum_listing_with_branches}, {"twice.h.tarn", twice_listing}}},
      {{"sum.c", "-f"},
       " 75.00% of 4 source lines executed in function pick\n"
       "100.00% of 5 source lines executed in function main\n" +
           sum_lines + "Creating sum.c.tarn.\n" +
           "  0.00% of 2 source lines executed in function twice\n" + twice_lines +
           "Creating twice.h.tarn.\n",
       {{"sum.c.tarn", sum_listing}, {"twice.h.tarn", twice_listing}}},
      {{"-b", "-f", "sum.c"},
       pick_and_main_totals + sum_lines + sum_file_branches + "Creating sum.c.tarn.\n" +
           twice_totals + twice_lines + twice_file_branches + "Creating twice.h.tarn.\n",
       {{"sum.c.tarn", sum_listing_with_branches}, {"twice.h.tarn", twice_listing}}},
      {{"-n", "-bf", "-f", "sum.c"},
       pick_and_main_totals + sum_lines + sum_file_branches + twice_totals + twice_lines +
           twice_file_branches,
       {}},
      // The input's own source keeps its short name; the header's listing is named after it.
      {{"-l", "sum.c"},
       sum_lines + "Creating sum.c.tarn.\n" + twice_lines + "Creating sum.c.twice.h.tarn.\n",
       {{"sum.c.tarn", sum_listing}, {"sum.c.twice.h.tarn", twice_listing}}},
  };
  // A fresh directory per case keeps one case's listings from showing up in the next case's
  // outcome.
  for (const Case& c : cases) {
    TempDir dir;
    copy_sample(dir, "", "");
    expect_outcome(run_tarn(dir.path, c.args), {0, c.out, "", c.listings}, ::testing::PrintToString(c.args));
  }
}

// With or without a trailing slash, the summaries name the sources with the object directory in
// front. The listings are still written to the current directory under their short names.
TEST(ListingsEndToEnd, ObjectDirectoryLocatesTheSourcesAndListingsStayHere) {
  for (const char* object_dir : {"obj", "obj/"}) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("obj"));
    copy_sample(dir, "obj/", "obj/");
    expect_outcome(run_tarn(dir.path, {"-o", object_dir, "-b", "sum.c"}),
                   {0,
                    " 88.89% of 9 source lines executed in file obj/sum.c\n"
                    "100.00% of 5 branches executed in file obj/sum.c\n"
                    " 80.00% of 5 branches taken at least once in file obj/sum.c\n"
                    " 50.00% of 2 calls executed in file obj/sum.c\n"
                    "Creating sum.c.tarn.\n"
                    "  0.00% of 2 source lines executed in file obj/twice.h\n"
                    "No branches in file obj/twice.h\n"
                    "No calls in file obj/twice.h\n"
                    "Creating twice.h.tarn.\n",
                    "",
                    {{"sum.c.tarn", sum_listing_with_branches}, {"twice.h.tarn", twice_listing}}},
                   object_dir);
  }
}

// The input is "src/sum.c", which the source name "sum.c" does not equal. So here even sum.c's own
// listing gets the long form "sum.c.sum.c.tarn". In the `-l` case above, the input "sum.c" kept
// its short name.
TEST(ListingsEndToEnd, LongNamesCompareTheSourceWithTheWholeInputName) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("src"));
  copy_sample(dir, "", "src/");
  expect_outcome(run_tarn(dir.path, {"-l", "src/sum.c"}),
                 {0,
                  " 88.89% of 9 source lines executed in file sum.c\n"
                  "Creating sum.c.sum.c.tarn.\n"
                  "  0.00% of 2 source lines executed in file twice.h\n"
                  "Creating sum.c.twice.h.tarn.\n",
                  "",
                  {{"sum.c.sum.c.tarn", sum_listing}, {"sum.c.twice.h.tarn", twice_listing}}});
}

// ---- branch percentages and their totals ----

// Every arc is counted and leads to the sink, block 8, so each block counts the sum of its arcs.
const char* const rounding_fixture = R"(
function r 9
arc 0 8 count 4
arc 1 8 count 1
arc 1 8 count 7
arc 2 8 count 1
arc 2 8 count 2
arc 3 8 count 1
arc 3 8 count 199
arc 4 8 count 1
arc 4 8 count 200
arc 5 8 count 1000000000
arc 5 8 count 1000000000
arc 6 8 count 0
arc 6 8 call count 0
arc 7 8 call count 0
arc 7 8 fallthrough count 2
arc 7 8 count 5
file t.c
end     # block 0 ends before any line: its entry is anchored at line 0
line 1
end
line 2
end
end     # block 3 names no line and shares line 2
line 3
end
line 4
end
line 5
end
line 6
end
)";

TEST(ListingsEndToEnd, BranchPercentagesRoundAndNumberPerLine) {
  // The line-0 entry counts for the function but not for the file.
  expect_outcome(run_fixture(rounding_fixture, {{"t.c", "l1\nl2\nl3\nl4\nl5\nl6\nl7\n"}}, {"-b", "-f"}),
                 {0,
            " 83.33% of 6 source lines executed in function r\n"
            " 92.31% of 13 branches executed in function r\n"
            " 84.62% of 13 branches taken at least once in function r\n"
            " 50.00% of 2 calls executed in function r\n"
            " 83.33% of 6 source lines executed in file t.c\n"
            " 91.67% of 12 branches executed in file t.c\n"
            " 83.33% of 12 branches taken at least once in file t.c\n"
            " 50.00% of 2 calls executed in file t.c\n"
            "Creating t.c.tarn.\n",
                  "",
                  {{"t.c.tarn",
                                     "           8    l1\n"
                                     "branch 0 taken = 13%\n"
                                     "branch 1 taken = 88%\n"
                                     "           3    l2\n"
                                     "branch 0 taken = 33%\n"
                                     "branch 1 taken = 67%\n"
                                     "branch 2 taken = 1%\n"
                                     "branch 3 taken = 100%\n"
                                     "         201    l3\n"
                                     "branch 0 taken = 0%\n"
                                     "branch 1 taken = 100%\n"
                                     "  2000000000    l4\n"
                                     "branch 0 taken = 50%\n"
                                     "branch 1 taken = 50%\n"
                                     "      ######    l5\n"
                                     "branch 0 never executed\n"
                                     "call 1 never executed\n"
                                     "           7    l6\n"
                                     "call 0 returns = 100%\n"
                                     "branch 1 taken = 71%\n"
                                     "\t\tl7\n"}}});
}

// Block 1's count is 1 + 3 = 4, which is line b's count. Its plain arc gives 1/4 = 25% on branch
// 0, and the call arc is numbered 1 on the same line.
TEST(ListingsEndToEnd, BlockNotEndedBeforeTheNextFunctionStillGetsItsEntries) {
  // f's last block but one (block 1) has no block end word; the record of g ends it.
  Outcome run = run_fixture(
      "function f 3\narc 0 1 count 4\narc 1 2 count 1\narc 1 2 call count 3\n"
      "file t.c\nline 1\nend\nline 2\nfunction g 1\n",
      {{"t.c", "a\nb\n"}}, {"-b"});
  expect_outcome(run, {0,
                       "100.00% of 2 source lines executed in file t.c\n"
                       "100.00% of 2 branches executed in file t.c\n"
                       "100.00% of 2 branches taken at least once in file t.c\n"
                       "100.00% of 1 calls executed in file t.c\n"
                       "Creating t.c.tarn.\n",
                       "",
                       {{"t.c.tarn",
                         "           4    a\n"
                         "branch 0 taken = 100%\n"
                         "           4    b\n"
                         "branch 0 taken = 25%\n"
                         "call 1 returns = 25%\n"}}});
}

// ---- per-function totals ----

TEST(ListingsEndToEnd, FunctionTotalsBelongToTheFileWhereTheFunctionEnds) {
  // a names h.h only; b names h.h, then ends in u.c; c names u.c, then ends in h.h on a line that
  // b named first, so c gets that line's first count but not the line itself.
  const char* description = R"(
function a 2
arc 0 1 count 2
file h.h
line 1 2
end
function b 2
arc 0 1 count 0
line 2 3
file u.c
line 1
end
function c 2
arc 0 1 count 5
line 2
file h.h
line 3
end
)";
  // The fixture stem is "u", so the input `u.c` finds it. The sources u.c and h.h are written
  // beside it.
  TempDir dir;
  write_fixture(dir.file("u"), description);
  write_file(dir.file("u.c"), "u1\nu2\n");
  write_file(dir.file("h.h"), "h1\nh2\nh3\n");
  // u.c is reported before h.h, and each function's total comes out under the file where the
  // function ends. h2 shows 2, from a's count plus b's 0. h3 shows c's 5. u1 shows "######"
  // because b's count is 0, and u2 shows c's 5.
  expect_outcome(run_tarn(dir.path, {"-f", "u.c"}),
                 {0,
                  "  0.00% of 1 source lines executed in function b\n"
                  " 50.00% of 2 source lines executed in file u.c\n"
                  "Creating u.c.tarn.\n"
                  "100.00% of 2 source lines executed in function a\n"
                  "No executable source lines in function c\n"
                  "100.00% of 3 source lines executed in file h.h\n"
                  "Creating h.h.tarn.\n",
                  "",
                  {{"u.c.tarn", "      ######    u1\n           5    u2\n"},
                   {"h.h.tarn", "           2    h1\n           2    h2\n           5    h3\n"}}});
}

// With no line carrying code, the listing is the source with a tab prefix on every line. The
// missing final newline of "x\ny" is kept as it is.
TEST(ListingsEndToEnd, FileWithoutFunctionsPrintsNoFunctionTotals) {
  // One graph of no blocks, written raw so that the basic block file names no function.
  expect_outcome(run_fixture("bbg-bytes 00 00 00 00 00 00 00 00 01 00 00 80\nfile t.c\n",
                             {{"t.c", "x\ny"}}, {"-f", "-b"}),
                 {0,
                  "No executable source lines in file t.c\n"
                  "No branches in file t.c\n"
                  "No calls in file t.c\n"
                  "Creating t.c.tarn.\n",
                  "",
                  {{"t.c.tarn", "\t\tx\n\t\ty"}}});
}

// ---- the copied source text ----

TEST(ListingsEndToEnd, SourceTextIsCopiedWhateverItsShape) {
  // Lines 1 and 3 ran 5 times; line 2 has no code.
  const char* description = "function f 2\narc 0 1 count 5\nfile t.c\nline 1 3\nend\n";
  // 450 characters is longer than a single line buffer would be likely to hold. The prefix must
  // still appear only once, before the whole line.
  const std::string long_line(450, 'x');
  const std::string line_199(199, 'y');
  // The line is longer than one read, so it crosses a read border. The zero byte at 70000 checks
  // that copying does not stop at an embedded zero.
  std::string huge_line(150000, 'h');
  huge_line[70000] = '\0';
  struct Case {
    const char* what;
    std::string source;
    std::string listing;
    std::string err;
  };
  // A source shorter than the data's last line still gets a listing, and even an empty source
  // produces an empty listing. Only the warning goes to standard error, and the exit status stays
  // 0.
  const Case cases[] = {
      {"a line of 450 characters keeps one prefix", long_line + "\nb\nc\n",
       "           5    " + long_line + "\n\t\tb\n           5    c\n", ""},
      {"a line of 199 characters then its newline", line_199 + "\nb\nc\n",
       "           5    " + line_199 + "\n\t\tb\n           5    c\n", ""},
      {"lines past the last one with code", "a\nb\nc\nd\n" + long_line + "\n",
       "           5    a\n\t\tb\n           5    c\n\t\td\n\t\t" + long_line + "\n", ""},
      {"the last line without its newline", "a\nb\nc", "           5    a\n\t\tb\n           5    c",
       ""},
      {"zero bytes", with_zeros("a\0z\nb\0\nc\n"),
       with_zeros("           5    a\0z\n\t\tb\0\n           5    c\n"), ""},
      {"a short source", "a\nb\n", "           5    a\n\t\tb\n",
       "Unexpected EOF while reading source file t.c.\n"},
      {"an empty source", "", "", "Unexpected EOF while reading source file t.c.\n"},
      // The source is read in large pieces: lines that straddle the pieces' borders.
      {"lines longer than a read", huge_line + "\n" + huge_line + "\n" + huge_line,
       "           5    " + huge_line + "\n\t\t" + huge_line + "\n           5    " + huge_line, ""},
      {"a line end right at a border", std::string(65535, 'w') + "\nb\nc\n",
       "           5    " + std::string(65535, 'w') + "\n\t\tb\n           5    c\n", ""},
  };
  for (const Case& c : cases) {
    expect_outcome(run_fixture(description, {{"t.c", c.source}}),
                   {0, "100.00% of 2 source lines executed in file t.c\nCreating t.c.tarn.\n", c.err,
                    {{"t.c.tarn", c.listing}}},
                   c.what);
  }
}

TEST(ListingsEndToEnd, LineCountsAddUpPastThirtyTwoBits) {
  Outcome run = run_fixture(
      "function f 3\narc 0 2 count 2000000000\narc 1 2 count 2000000000\n"
      "file t.c\nline 1\nend\nline 1\nend\n",
      {{"t.c", "a\n"}});
  expect_outcome(run, {0, "100.00% of 1 source lines executed in file t.c\nCreating t.c.tarn.\n", "",
                       {{"t.c.tarn", "  4000000000    a\n"}}});
}

// Both the "../up.c" source and the absolute one get their listings written in work under their
// last path part. Here they are reported in the reverse of the order the fixture names them.
TEST(ListingsEndToEnd, ListingsAreWrittenOnlyInTheCurrentDirectory) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("work"));
  write_file(dir.file("up.c"), "u\n");
  write_file(dir.file("abs.c"), "a\n");
  write_fixture(dir.file("work/t"),
                "function f 2\narc 0 1 count 1\nfile ../up.c\nline 1\nfile " + dir.file("abs.c") + "\nline 1\nend\n");
  expect_outcome(run_tarn(dir.file("work"), {"t.c"}),
                 {0,
                  "100.00% of 1 source lines executed in file " + dir.file("abs.c") +
                      "\nCreating abs.c.tarn.\n"
                      "100.00% of 1 source lines executed in file ../up.c\nCreating up.c.tarn.\n",
                  "",
                  {{"up.c.tarn", "           1    u\n"}, {"abs.c.tarn", "           1    a\n"}}});
  // Nothing besides the two sources and the work directory appears in the parent, so no listing
  // was written next to a source.
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"abs.c", "up.c", "work"}));
}

// Exit status 0 and all three streams empty, even with `-b -f`.
TEST(ListingsEndToEnd, NothingToReport) {
  struct Case {
    const char* what;
    const char* description;
  };
  const Case cases[] = {
      {"an empty basic block file", "function f 1\ntruncate bb 0\n"},
      {"no file-name record; line words before one are passed over", "function f 1\nline 4\nend\n"},
  };
  for (const Case& c : cases) {
    expect_outcome(run_fixture(c.description, {}, {"-b", "-f"}), {0, "", "", {}}, c.what);
  }
}

// ---- what the run reports and goes on from ----

TEST(ListingsEndToEnd, UnopenableSourceOrListingSkipsOnlyThatListing) {
  // c.c is never written, and b.c.tarn is a directory, so it cannot be opened as an output file.
  // Every file's summary is still printed and the exit status stays 0. Only a.c gets a "Creating"
  // line and a listing, and the two failures go to standard error.
  TempDir dir;
  write_fixture(dir.file("t"), "function f 2\narc 0 1 count 1\nfile a.c\nline 1\nfile b.c\nline 1\nfile c.c\nline 1\n");
  write_file(dir.file("a.c"), "a\n");
  write_file(dir.file("b.c"), "b\n");
  std::filesystem::create_directory(dir.file("b.c.tarn"));
  expect_outcome(run_tarn(dir.path, {"t.c"}),
                 {0,
                  "100.00% of 1 source lines executed in file c.c\n"
                  "100.00% of 1 source lines executed in file b.c\n"
                  "100.00% of 1 source lines executed in file a.c\n"
                  "Creating a.c.tarn.\n",
                  "Could not open source file c.c.\nCould not open output file b.c.tarn.\n",
                  {{"a.c.tarn", "           1    a\n"}}});
}

// f declares 4 blocks but its data ends early. The two-line mismatch message is printed once for
// each of the three source files. With `-n`, the sources are never written, and no message
// complains that they are missing.
TEST(ListingsEndToEnd, BlockCountMismatchIsReportedOncePerSourceFile) {
  Outcome run = run_fixture(
      "function f 4\narc 0 1 count 1\nfile a.c\nline 1\nfile b.c\nline 2\nfile c.c\nline 3\n"
      "function g 1\n",
      {}, {"-n"});
  const std::string mismatch =
      "didn't use all bb entries of graph, function f\nblock_num = 0, num_blocks = 4\n";
  expect_outcome(run, {0,
                       "100.00% of 1 source lines executed in file c.c\n"
                       "100.00% of 1 source lines executed in file b.c\n"
                       "100.00% of 1 source lines executed in file a.c\n",
                       mismatch + mismatch + mismatch,
                       {}});
}

// ---- basic block files the run rejects ----

TEST(ListingsEndToEnd, RejectedBasicBlockFiles) {
  // Each rejection exits with status 33, with nothing on standard output and no listing. Most
  // print an "ERROR:" line followed by a "tarn:N: Internal compiler error" line. The stray
  // negative word prints only the second line.
  struct Case {
    const char* what;
    const char* description;
    const char* err;
  };
  const Case cases[] = {
      {"a stray negative word", "function f 1\nfile a.c\nline 1\nword -3\n",
       "tarn:816: Internal compiler error in function scan_for_source_files\n"},
      {"a name record that is never closed", "function f 1\nfile a.c\nline 1\nword -2 65\n",
       "ERROR: unterminated name record in .bb file t.bb\n"
       "tarn:1201: Internal compiler error in function scan_for_source_files\n"},
      {"a line number whose limit does not fit", "function f 1\nfile a.c\nline 2147483647\n",
       "ERROR: line number 2147483647 out of range in .bb file t.bb\n"
       "tarn:1202: Internal compiler error in function scan_for_source_files\n"},
      {"more block end words than blocks", "function f 2\narc 0 1 count 1\nfile a.c\nline 1\nend\nend\nend\n",
       "ERROR: too many basic blocks in .bb file t.bb\n"
       "tarn:1100: Internal compiler error in function output_data\n"},
      {"a block end word before any function", "file a.c\nend\nfunction f 1\nline 1\n",
       "ERROR: basic block outside any function in .bb file t.bb\n"
       "tarn:1211: Internal compiler error in function output_data\n"},
      {"a line word before any function", "file a.c\nline 1\nfunction f 1\n",
       "ERROR: basic block outside any function in .bb file t.bb\n"
       "tarn:1212: Internal compiler error in function output_data\n"},
      // The raw record names a function "g" for which there is no graph.
      {"a line word of a function without a graph", "function f 1\nfile a.c\nline 1\nword -2 103 -2\nline 2\n",
       "ERROR: basic block outside any function in .bb file t.bb\n"
       "tarn:1212: Internal compiler error in function output_data\n"},
      {"a line word after the last block's end word", "function f 1\nfile a.c\nline 1\nend\nline 2\n",
       "ERROR: too many basic blocks in .bb file t.bb\n"
       "tarn:1213: Internal compiler error in function output_data\n"},
  };
  // The same two-line a.c is given each time, so only the basic block data differs between cases.
  for (const Case& c : cases) {
    expect_outcome(run_fixture(c.description, {{"a.c", "a\nb\n"}}), {33, "", c.err, {}}, c.what);
  }
}

// The sample's basic block file cut at every length: the run completes or is rejected with one of
// the tool's own messages, never reading past what was read.
TEST(ListingsEndToEnd, TruncatedBasicBlockFileSweep) {
  // The same description is built again in memory here, just to learn the sample's basic block
  // bytes and their length.
  const std::string description = read_file(std::string(SAMPLES_DIR) + "/sum.txt");
  CoverageFiles files;
  std::string error;
  ASSERT_TRUE(build_coverage_fixture(description, &files, &error)) << error;
  const std::vector<std::string> known = {"ERROR: ", "tarn:", "didn't use all bb entries",
                                          "block_num = "};
  // Every length from 0 to one byte short of the whole file is tried, each in a fresh copy of the
  // sample whose sum.bb is cut to that length.
  for (size_t length = 0; length < files.bb.size(); ++length) {
    TempDir dir;
    copy_sample(dir, "", "");
    write_file(dir.file("sum.bb"), files.bb.substr(0, length));
    Outcome run = run_tarn(dir.path, {"-b", "-f", "sum.c"});
    // A cut file may still be read through (status 0) or may be rejected (status 33). Any other
    // status, such as one from a crash, fails the case.
    EXPECT_TRUE(run.status == 0 || run.status == 33) << length << ": " << run.status;
    size_t start = 0;
    // Splits standard error into lines and checks that each one starts with a known prefix. When
    // no newline is left, the rest of the text is taken as the last line and the loop ends.
    while (start < run.err.size()) {
      size_t end = run.err.find('\n', start);
      std::string line = run.err.substr(start, end - start);
      bool ok = false;
      for (const std::string& prefix : known) ok = ok || line.starts_with(prefix);
      EXPECT_TRUE(ok) << length << ": " << line;
      start = end == std::string::npos ? run.err.size() : end + 1;
    }
  }
}

TEST(ListingsEndToEnd, RejectionInALaterFileKeepsWhatWasWritten) {
  // The line word with no block left belongs to a.c, so only the walk of a.c, the second file,
  // meets it.
  Outcome run = run_fixture("function f 1\nfile a.c\nline 1\nfile b.c\nline 1\nend\nfile a.c\nline 2\n",
                            {{"a.c", "a\nb\n"}, {"b.c", "b\n"}});
  // b.c is walked first and its listing is written and kept. The rejection met later, while
  // walking a.c, turns the exit status into 33 but does not remove b.c.tarn.
  expect_outcome(run, {33,
                       "  0.00% of 1 source lines executed in file b.c\nCreating b.c.tarn.\n",
                       "ERROR: too many basic blocks in .bb file t.bb\n"
                       "tarn:1213: Internal compiler error in function output_data\n",
                       {{"b.c.tarn", "      ######    b\n"}}});
}

}  // namespace
