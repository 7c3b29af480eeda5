// zelkmod run --coverage on samples/coverage_paths.c built with the ARM cross compiler: the exact
// records at -O0 for ARMv5TE ARM and Thumb and ARMv7-A Thumb-2, the same at every load address;
// at -O2 the function counts, and a branch record for every conditional branch that the
// disassembler finds; runs that add up in one tracefile, which genhtml reads without a warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "lcov_tools.h"
#include "process.h"

namespace {

const std::string filter_dumper = std::string(RELOC_FILTER_BIN) + " " + ARM_OBJDUMP;

struct Target {
  const char* name;
  std::vector<std::string> flags;
};

const Target targets[] = {
    {"armv5te_arm", {"-marm", "-march=armv5te"}},
    {"armv5te_thumb", {"-mthumb", "-march=armv5te"}},
    {"armv7a_thumb2", {"-mthumb", "-march=armv7-a", "-mword-relocations"}},
};

void PrintTo(const Target& target, std::ostream* os) { *os << target.name; }

// Copies the sample into the directory, builds prog.elf with debugging information at the
// optimisation level and converts it into prog.mod.
void build(const TempDir& dir, const Target& target, const std::string& level,
           const std::string& debug_info = "-g") {
  write_file(dir.file("coverage_paths.c"), read_file(std::string(SAMPLES_DIR) + "/coverage_paths.c"));
  std::vector<std::string> compile = {ARM_GCC};
  compile.insert(compile.end(), target.flags.begin(), target.flags.end());
  compile.insert(compile.end(), {level, debug_info, "-fno-unwind-tables", "-fno-asynchronous-unwind-tables",
                                 "-ffreestanding", "-nostdlib", "-Wl,-Ttext,0", "-Wl,-z,max-page-size=4096",
                                 "-Wl,--emit-relocs", "-Wl,-e,OPXMod_Load", "-o", "prog.elf", "coverage_paths.c"});
  ProcessResult built = run_process(compile, dir.path);
  ASSERT_EQ(built.exit_status, 0) << built.err;
  ProcessResult converted = run_process({ZELKPACK_BIN, "prog.elf", "prog.mod", filter_dumper}, dir.path);
  ASSERT_EQ(converted.exit_status, 0) << converted.err;
}

ProcessResult run_with_coverage(const TempDir& dir, const std::string& load, const std::string& tracefile) {
  return run_process({ZELKMOD_BIN, "run", "prog.mod", "--args", "5", "2", "--load", load, "--compare", "prog.elf",
                      "--coverage", tracefile, "--test-name", "sample"},
                     dir.path);
}

// The lines of the tracefile that begin with the prefix.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(prefix)) found.push_back(line);
  return found;
}

// The functions and the runs of OPXMod_Load(5, 2): twice from pick(5) and from the entry; kind for
// i = 0 to 4, that is case 0, 1, 2, default and 0 again.
const std::string functions =
    "FN:8,twice\nFN:13,never_called\nFN:18,pick\nFN:28,kind\nFN:42,OPXMod_Load\n"
    "FNDA:2,twice\nFNDA:0,never_called\nFNDA:2,pick\nFNDA:5,kind\nFNDA:1,OPXMod_Load\nFNF:5\nFNH:4\n";

// At -O0, every target alike: line 21's test jumps to the else for v = 2 and goes on for v = 5;
// the switch compares with 2, goes to the default above 2, compares with 0 and with 1; the loop
// tests at its foot, jumping back 5 times; a line's count is that of its busiest instruction
// (line 44 tests i 6 times); a function's first line, which the prologue does not come from, has
// the function's entries.
const std::string unoptimised_record =
    "TN:sample\n"
    "SF:{dir}/coverage_paths.c\n" +
    functions +
    "BRDA:21,0,0,1\nBRDA:21,0,1,1\n"
    "BRDA:30,0,0,1\nBRDA:30,0,1,4\nBRDA:30,1,0,1\nBRDA:30,1,1,3\nBRDA:30,2,0,2\nBRDA:30,2,1,1\n"
    "BRDA:30,3,0,1\nBRDA:30,3,1,0\n"
    "BRDA:44,0,0,5\nBRDA:44,0,1,1\nBRF:12\nBRH:11\n"
    "DA:8,2\nDA:9,2\nDA:10,2\nDA:11,2\nDA:13,0\nDA:14,0\nDA:15,0\nDA:16,0\n"
    "DA:18,2\nDA:19,2\nDA:21,2\nDA:22,1\nDA:24,1\nDA:25,2\nDA:26,2\n"
    "DA:28,5\nDA:29,5\nDA:30,5\nDA:32,2\nDA:34,1\nDA:36,1\nDA:38,1\nDA:40,5\n"
    "DA:42,1\nDA:43,1\nDA:44,6\nDA:45,5\nDA:46,1\nDA:47,1\nDA:48,1\nDA:49,1\nLF:31\nLH:27\nend_of_record\n";

// The -O0 records, alike at three load addresses.
void expect_unoptimised_records(const TempDir& dir) {
  const std::string real = std::filesystem::canonical(dir.path).string();
  const std::string expected = std::regex_replace(unoptimised_record, std::regex("\\{dir\\}"), real);
  for (const std::string load : {"0x00010000", "0x00100000", "0x02345670"}) {
    const std::string tracefile = "load" + load + ".info";
    ProcessResult ran = run_with_coverage(dir, load, tracefile);
    EXPECT_EQ(ran.exit_status, 0) << ran.out << ran.err;
    EXPECT_EQ(ran.err, "");
    EXPECT_TRUE(ran.out.ends_with("coverage of load " + load + " added to " + tracefile +
                                  ": 1 source files, 27 of 31 lines, 4 of 5 functions, 11 of 12 branches\n"))
        << ran.out;
    EXPECT_EQ(read_file(dir.file(tracefile)), expected) << load;
  }
}

class CoverageSampleTest : public testing::TestWithParam<Target> {};

// DWARF 5 (the compiler's default) and DWARF 4.
TEST_P(CoverageSampleTest, UnoptimisedRecordsAreExactAtEveryLoadAddress) {
  for (const char* debug_info : {"-g", "-gdwarf-4"}) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(build(dir, GetParam(), "-O0", debug_info));
    expect_unoptimised_records(dir);
  }
}


TEST_P(CoverageSampleTest, OptimisedRecordsHaveEveryConditionalBranchTheDisassemblerFinds) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(build(dir, GetParam(), "-O2"));
  ProcessResult ran = run_with_coverage(dir, "0x02345670", "o2.info");
  ASSERT_EQ(ran.exit_status, 0) << ran.out << ran.err;
  const std::string tracefile = read_file(dir.file("o2.info"));
  std::vector<std::string> function_lines = lines_starting(tracefile, "FN");
  std::string got_functions;
  for (const std::string& line : function_lines) got_functions += line + "\n";
  EXPECT_EQ(got_functions, functions);

  // The disassembler's conditional branches, by the line its own reading of the line table
  // gives them: B<cond>, BL<cond>, BX<cond>, CBZ, CBNZ, and loads and moves into the pc on a
  // condition.
  ProcessResult listing = run_process({ARM_OBJDUMP, "-dl", "--no-show-raw-insn", "prog.elf"}, dir.path);
  ASSERT_EQ(listing.exit_status, 0);
  const std::string cond = "(eq|ne|cs|cc|hs|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le)";
  const std::regex branch("^(b|bl|bx|blx)" + cond + "(\\.w|\\.n)?$|^cbn?z$");
  const std::regex to_pc("^(pop|ldm[a-z]*|ldr|mov|add)" + cond + "(\\.w|\\.n)?$");
  const std::regex source_line(".*coverage_paths\\.c:([0-9]+)( \\(discriminator [0-9]+\\))?$");
  const std::regex instruction("^ +[0-9a-f]+:\t([a-z.]+)\t?(.*)$");
  std::vector<std::string> expected_lines;
  std::string line_now;
  std::istringstream text(listing.out);
  for (std::string line; std::getline(text, line);) {
    std::smatch m;
    if (std::regex_match(line, m, source_line)) line_now = m[1];
    if (!std::regex_match(line, m, instruction)) continue;
    const std::string mnemonic = m[1], operands = m[2];
    bool into_pc = operands.find("pc}") != std::string::npos || operands.starts_with("pc,");
    if (std::regex_match(mnemonic, branch) || (std::regex_match(mnemonic, to_pc) && into_pc))
      expected_lines.push_back(line_now);
  }
  ASSERT_FALSE(expected_lines.empty());
  std::vector<std::string> branch_lines;
  for (const std::string& line : lines_starting(tracefile, "BRDA:")) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, std::regex("BRDA:([0-9]+),([0-9]+),([01]),([0-9]+)"))) << line;
    if (m[3] == "0") branch_lines.push_back(m[1]);
  }
  std::sort(expected_lines.begin(), expected_lines.end());
  std::sort(branch_lines.begin(), branch_lines.end());
  EXPECT_EQ(branch_lines, expected_lines) << tracefile << listing.out;
}

INSTANTIATE_TEST_SUITE_P(Targets, CoverageSampleTest, testing::ValuesIn(targets),
                         [](const testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

// Two runs into one tracefile add up; genhtml reads the result without a warning and shows
// branch coverage.
TEST(CoverageSamplesTest, RunsAddUpAndGenhtmlReadsTheTracefile) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(build(dir, targets[0], "-O0"));
  ASSERT_EQ(run_with_coverage(dir, "0x00100000", "all.info").exit_status, 0);
  ASSERT_EQ(run_with_coverage(dir, "0x00010000", "all.info").exit_status, 0);
  const std::string tracefile = read_file(dir.file("all.info"));
  EXPECT_EQ(lines_starting(tracefile, "FNDA:"),
            (std::vector<std::string>{"FNDA:4,twice", "FNDA:0,never_called", "FNDA:4,pick", "FNDA:10,kind",
                                      "FNDA:2,OPXMod_Load"}));
  EXPECT_EQ(lines_starting(tracefile, "BRDA:44"), (std::vector<std::string>{"BRDA:44,0,0,10", "BRDA:44,0,1,2"}));
  ProcessResult html = run_process(genhtml_command(GENHTML, {"-o", "html", "all.info"}), dir.path);
  EXPECT_EQ(html.exit_status, 0);
  EXPECT_EQ(html.err, "");
  // "branches...:" from genhtml 1, "branches....:" from genhtml 2.
  EXPECT_TRUE(std::regex_search(html.out, std::regex(R"(branches\.+: 91\.7% \(11 of 12 branches\))"))) << html.out;
  EXPECT_TRUE(file_exists(dir.file("html/index.html")));
}

// A mistake stops with its message and leaves the tracefile as it was; files outside the source
// root stay out.
TEST(CoverageSamplesTest, MistakesAndTheSourceRoot) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(build(dir, targets[0], "-O0"));
  ProcessResult no_elf = run_process({ZELKMOD_BIN, "run", "prog.mod", "--coverage", "a.info"}, dir.path);
  EXPECT_EQ(no_elf.exit_status, 2);
  EXPECT_TRUE(no_elf.err.starts_with(
      "zelkmod: --coverage needs --compare ELF, whose line tables name the source lines\nusage: zelkmod run"))
      << no_elf.err;
  ProcessResult stray = run_process({ZELKMOD_BIN, "run", "prog.mod", "--test-name", "t"}, dir.path);
  EXPECT_TRUE(stray.err.starts_with("zelkmod: --test-name and --source-root go with --coverage\n")) << stray.err;

  write_file(dir.file("damaged.info"), "SF:/a.c\nDA:one,1\nend_of_record\n");
  ProcessResult damaged = run_with_coverage(dir, "0x00100000", "damaged.info");
  EXPECT_EQ(damaged.exit_status, 1);
  EXPECT_EQ(damaged.err, "zelkmod: damaged.info: line 2: a damaged record line: not a tracefile to add to; it is "
                         "left as it was\n");
  EXPECT_EQ(read_file(dir.file("damaged.info")), "SF:/a.c\nDA:one,1\nend_of_record\n");

  ProcessResult elsewhere =
      run_process({ZELKMOD_BIN, "run", "prog.mod", "--compare", "prog.elf", "--coverage", "none.info",
                   "--source-root", "/nowhere", "--test-name", "a-b"},
                  dir.path);
  EXPECT_EQ(elsewhere.exit_status, 0);
  EXPECT_EQ(elsewhere.err, "zelkmod: characters other than letters, digits and '_' in the test name are written "
                           "as '_'\n");
  EXPECT_TRUE(elsewhere.out.ends_with("none.info: 0 source files, 0 of 0 lines, 0 of 0 functions, 0 of 0 "
                                      "branches\n"))
      << elsewhere.out;
  EXPECT_EQ(read_file(dir.file("none.info")), "");

  ProcessResult stripped = run_process({ARM_GCC, "-marm", "-O0", "-ffreestanding", "-nostdlib", "-Wl,-Ttext,0",
                                        "-Wl,-z,max-page-size=4096", "-Wl,--emit-relocs", "-Wl,-e,OPXMod_Load",
                                        "-o", "plain.elf", "coverage_paths.c"},
                                       dir.path);
  ASSERT_EQ(stripped.exit_status, 0) << stripped.err;
  ProcessResult plain = run_process({ZELKMOD_BIN, "run", "prog.mod", "--compare", "plain.elf", "--coverage",
                                     "plain.info"},
                                    dir.path);
  EXPECT_EQ(plain.exit_status, 1);
  EXPECT_EQ(plain.out, "");
  EXPECT_EQ(plain.err, "zelkmod: plain.elf has no DWARF line tables; build it with -g\n");
  EXPECT_FALSE(file_exists(dir.file("plain.info")));
}

}  // namespace
