// zelkmod run --profile on modules built with the ARM cross compiler: profile_target.c, whose
// calls are known, for ARMv5TE ARM and Thumb, ARMv7-A Thumb-2 and ARMv4T ARM (which calls through
// a pointer with mov lr, pc and bx): exact call counts, and self costs per function equal to the
// instructions of each function counted one by one, apart from the profiler, on the same run;
// callgrind_annotate reads the file with the run's total, the entry point's inclusive cost equal
// to the ELF's own count and no function above the total, and the hot line with its count.
// unwinding_target.cpp throws across frames and longjmps out of two: the profile stays whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "module_file.h"
#include "process.h"
#include "program_run.h"

namespace {

const std::string filter_dumper = std::string(RELOC_FILTER_BIN) + " " + ARM_OBJDUMP;
constexpr uint32_t LOAD_ADDRESS = 0x00100000;

struct Target {
  const char* name;
  std::vector<std::string> compile;
  std::vector<std::string> link;
  CpuModel cpu;
};

const Target targets[] = {
    {"armv5te_arm", {"-marm", "-march=armv5te"}, {"-marm", "-march=armv5te"}, CpuModel::armv5te},
    {"armv5te_thumb", {"-mthumb", "-march=armv5te"}, {"-mthumb", "-march=armv5te"}, CpuModel::armv5te},
    {"armv7a_thumb2", {"-mthumb", "-march=armv7-a", "-mword-relocations"}, {"-marm"}, CpuModel::armv7a},
    {"armv4t_arm", {"-marm", "-march=armv4t"}, {"-marm", "-march=armv4t"}, CpuModel::armv5te},
};

void PrintTo(const Target& target, std::ostream* os) { *os << target.name; }

const std::vector<std::string> module_link = {"-nostdlib", "-Wl,-Ttext,0", "-Wl,-z,max-page-size=4096",
                                              "-Wl,--emit-relocs", "-Wl,-e,OPXMod_Load", "-Wl,--use-blx",
                                              "-Wl,--pic-veneer"};

void run_or_fail(const std::vector<std::string>& command, const TempDir& dir) {
  ProcessResult ran = run_process(command, dir.path);
  ASSERT_EQ(ran.exit_status, 0) << command[0] << ": " << ran.out << ran.err;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// prog.elf and prog.mod from a C file of this folder, as the module projects build one at -O2.
void build_c(const TempDir& dir, const Target& target, const std::string& source) {
  write_file(dir.file(source), read_file(std::string(TESTS_DIR) + "/" + source));
  std::vector<std::string> compile = joined({ARM_GCC}, target.compile);
  compile = joined(compile, {"-O2", "-g", "-fno-unwind-tables", "-fno-asynchronous-unwind-tables", "-ffreestanding"});
  ASSERT_NO_FATAL_FAILURE(run_or_fail(joined(joined(compile, module_link), {"-o", "prog.elf", source}), dir));
  ASSERT_NO_FATAL_FAILURE(run_or_fail({ZELKPACK_BIN, "prog.elf", "prog.mod", filter_dumper}, dir));
}

// The same for a C++ file with exceptions, the C and C++ libraries and the module runtime.
void build_cpp(const TempDir& dir, const Target& target, const std::string& source) {
  write_file(dir.file(source), read_file(std::string(TESTS_DIR) + "/" + source));
  write_file(dir.file("heap.c"),
             "unsigned char zelk_heap[16384 + 4096] __attribute__((aligned(8)));\n"
             "const unsigned long zelk_heap_size = 16384;\n");
  const std::string include = std::string("-I") + RUNTIME_DIR + "/include";
  std::vector<std::string> gcc = joined(joined({ARM_GCC}, target.compile), {"-mfloat-abi=soft", "-O2", "-g", include});
  std::vector<std::string> gxx = joined(joined({ARM_GXX}, target.compile), {"-mfloat-abi=soft", "-O2", "-g", include});
  ASSERT_NO_FATAL_FAILURE(run_or_fail(joined(gxx, {"-fexceptions", "-c", source, "-o", "prog.o"}), dir));
  ASSERT_NO_FATAL_FAILURE(run_or_fail(joined(gcc, {"-fno-unwind-tables", "-c", std::string(RUNTIME_DIR) +
                                                                             "/zelk_runtime.c", "-o", "runtime.o"}),
                                      dir));
  ASSERT_NO_FATAL_FAILURE(run_or_fail(joined(gcc, {"-c", "heap.c", "-o", "heap.o"}), dir));
  std::vector<std::string> link = joined(joined({ARM_GXX}, target.link), {"-mfloat-abi=soft"});
  link = joined(joined(link, module_link), {"-o", "prog.elf", "prog.o", "heap.o", "-Wl,--start-group", "runtime.o",
                                            "-lstdc++", "-lm", "-lc", "-lgcc", "-Wl,--end-group", "-lnosys"});
  ASSERT_NO_FATAL_FAILURE(run_or_fail(link, dir));
  ASSERT_NO_FATAL_FAILURE(run_or_fail({ZELKPACK_BIN, "prog.elf", "prog.mod", filter_dumper}, dir));
}

// A function as the profile names it at any recursion level: f for f'3.
std::string base_name(const std::string& name) {
  static const std::regex level("'[0-9]+$");
  return std::regex_replace(name, level, "");
}

// What a callgrind file says, read back line by line: self cost per function (every level
// together), and per caller and callee as written (levels apart), the calls and inclusive cost.
struct ReadProfile {
  std::map<std::string, uint64_t> self;
  std::map<std::pair<std::string, std::string>, std::pair<uint64_t, uint64_t>> calls;
  std::map<std::string, uint64_t> self_by_line;  // "file:line"
  uint64_t summary = 0, totals = 0;
};

ReadProfile read_profile(const std::string& text) {
  ReadProfile read;
  std::map<std::string, std::string> files, names;
  // A compressed name: "(n) name" defines it, "(n)" uses it.
  auto name_of = [](std::map<std::string, std::string>& known, const std::string& value) {
    std::smatch m;
    static const std::regex compressed("^\\(([0-9]+)\\)(?: (.*))?$");
    if (!std::regex_match(value, m, compressed)) return value;
    if (m[2].matched) known[m[1]] = m[2];
    return known[m[1]];
  };
  std::string function, file, callee;
  uint64_t pending_calls = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t equals = line.find('=');
    const std::string key = equals == std::string::npos ? "" : line.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
    if (key == "fl" || key == "fi" || key == "fe") file = name_of(files, value);
    else if (key == "cfi") name_of(files, value);
    else if (key == "fn") function = name_of(names, value);
    else if (key == "cfn") callee = name_of(names, value);
    else if (key == "calls") pending_calls = std::stoull(value);
    else if (line.starts_with("summary: ")) read.summary = std::stoull(line.substr(9));
    else if (line.starts_with("totals: ")) read.totals = std::stoull(line.substr(8));
    else if (std::isdigit(static_cast<unsigned char>(line[0]))) {
      unsigned long long position = 0, cost = 0;
      EXPECT_EQ(std::sscanf(line.c_str(), "%llu %llu", &position, &cost), 2) << line;
      if (pending_calls > 0) {
        auto& call = read.calls[{function, callee}];
        call.first += pending_calls;
        call.second += cost;
        pending_calls = 0;
      } else {
        read.self[base_name(function)] += cost;
        read.self_by_line[file + ":" + std::to_string(position)] += cost;
      }
    }
  }
  return read;
}

uint64_t value_at(const std::map<std::string, uint64_t>& values, const std::string& key) {
  auto found = values.find(key);
  return found == values.end() ? 0 : found->second;
}

// The calls and inclusive cost from caller to callee; none when there were none.
std::pair<uint64_t, uint64_t> call_of(const ReadProfile& profile, const std::string& caller, const std::string& callee) {
  auto found = profile.calls.find({caller, callee});
  return found == profile.calls.end() ? std::pair<uint64_t, uint64_t>{0, 0} : found->second;
}

// The calls between functions whose names start so ("hop(int)" for "hop(int) [clone .isra.0]").
uint64_t calls_between(const ReadProfile& profile, const std::string& caller, const std::string& callee) {
  uint64_t count = 0;
  for (const auto& [pair, call] : profile.calls)
    if (pair.first.starts_with(caller) && pair.second.starts_with(callee)) count += call.first;
  return count;
}

// Calls into each function, whoever made them, at any level.
std::map<std::string, uint64_t> calls_into(const ReadProfile& profile) {
  std::map<std::string, uint64_t> into;
  for (const auto& [pair, call] : profile.calls) into[base_name(pair.second)] += call.first;
  return into;
}

// The instructions of the module's run counted one by one, by the function of the ELF's symbols
// (arm-none-eabi-nm) that holds each, and how often each function's entry ran.
struct Counted {
  std::map<std::string, uint64_t> instructions;
  std::map<std::string, uint64_t> entries;
  uint64_t total = 0;
};

struct Symbol {
  uint32_t start, end;
  std::string name;
};

std::vector<Symbol> function_symbols(const TempDir& dir) {
  ProcessResult listed = run_process({ARM_NM, "-S", "--defined-only", "prog.elf"}, dir.path);
  EXPECT_EQ(listed.exit_status, 0);
  std::vector<Symbol> symbols;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    unsigned start = 0, size = 0;
    char type = 0, name[256];
    if (std::sscanf(line.c_str(), "%x %x %c %255s", &start, &size, &type, name) == 4 && size > 0 &&
        (type == 't' || type == 'T' || type == 'W'))
      symbols.push_back({start & ~1u, (start & ~1u) + size, name});
  }
  return symbols;
}

Counted count_one_by_one(const TempDir& dir, const Target& target, uint32_t r0, uint32_t r1) {
  Counted counted;
  std::vector<Symbol> symbols = function_symbols(dir);
  StepResult<ModuleFile> module = load_module(dir.file("prog.mod"));
  EXPECT_FALSE(failed(module)) << module.fault;
  const uint32_t image_base = LOAD_ADDRESS + MODULE_HEADER_SIZE;
  auto function_at = [&](uint32_t pc) -> std::string {
    if (pc < image_base) return "(module prologue)";
    for (const Symbol& symbol : symbols)
      if (pc - image_base >= symbol.start && pc - image_base < symbol.end) return symbol.name;
    return "(code without symbol)";
  };
  // The instruction hook skips the instructions of a Thumb-2 IT block whose condition fails,
  // which the run counts as executed: each block's run settles the difference.
  uint64_t block_instructions = 0, seen_in_block = 0;
  std::string block_function;
  auto settle_block = [&] {
    counted.instructions[block_function] += block_instructions - seen_in_block;
    counted.total += block_instructions - seen_in_block;
  };
  RunObserver observer;
  observer.every_instruction = true;
  observer.block = [&](const RunCpu&, const BlockStart& start) {
    if (!block_function.empty()) settle_block();
    block_instructions = start.instructions;
    seen_in_block = 0;
    block_function = function_at(static_cast<uint32_t>(start.address));
  };
  observer.code = [&](const RunCpu&, uint32_t pc) {
    ++counted.total;
    ++seen_in_block;
    const std::string function = function_at(pc);
    ++counted.instructions[function];
    for (const Symbol& symbol : symbols)
      if (pc - image_base == symbol.start) ++counted.entries[symbol.name];
  };
  CallSettings settings;
  settings.r0 = r0;
  settings.r1 = r1;
  settings.cpu = target.cpu;
  settings.observers.push_back(observer);
  StepResult<ProgramRun> run = run_module(module.value, LOAD_ADDRESS, {}, settings);
  settle_block();
  EXPECT_FALSE(failed(run));
  EXPECT_EQ(run.value.outcome.stop, StopKind::reached);
  EXPECT_EQ(run.value.outcome.instructions, counted.total);
  return counted;
}

// The instruction count a report line gives ("...: r0 = ..., 607 instructions").
uint64_t count_on_line(const std::string& out, const std::string& label) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(out, m, std::regex(label + ": r0 = [^,]*, ([0-9]+) instructions\n"))) << out;
  return m.empty() ? 0 : std::stoull(m[1]);
}

// callgrind_annotate --inclusive=yes: its program total, and each function's inclusive cost.
std::map<std::string, uint64_t> annotated_inclusive(const TempDir& dir, uint64_t& total) {
  ProcessResult annotated = run_process({CALLGRIND_ANNOTATE, "--inclusive=yes", "prog.callgrind"}, dir.path);
  EXPECT_EQ(annotated.exit_status, 0) << annotated.err;
  EXPECT_EQ(annotated.err, "");
  std::map<std::string, uint64_t> inclusive;
  const std::regex row("^ *([0-9,]+) \\( *[0-9.]+%\\)  ([^:]*):(.*)$");
  std::istringstream lines(annotated.out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    std::string count;
    if (line.find("PROGRAM TOTALS") != std::string::npos) {
      for (char c : line.substr(0, line.find('('))) if (std::isdigit(static_cast<unsigned char>(c))) count += c;
      total = std::stoull(count);
    } else if (std::regex_match(line, m, row)) {
      for (char c : std::string(m[1])) if (c != ',') count += c;
      inclusive[m[3]] = std::max<uint64_t>(inclusive[m[3]], std::stoull(count));
    }
  }
  return inclusive;
}

// The profile's own consistency, as callgrind_annotate reads it: the run's total everywhere,
// the entry point's inclusive cost equal to the ELF's count from its entry, none above the total.
void expect_consistent(const TempDir& dir, const std::string& out, const ReadProfile& profile) {
  const uint64_t module_count = count_on_line(out, "load 0x00100000");
  const uint64_t elf_count = count_on_line(out, "ELF at its link address");
  EXPECT_EQ(profile.summary, module_count);
  EXPECT_EQ(profile.totals, module_count);
  uint64_t self_total = 0;
  for (const auto& [function, cost] : profile.self) self_total += cost;
  EXPECT_EQ(self_total, module_count);
  uint64_t total = 0;
  std::map<std::string, uint64_t> inclusive = annotated_inclusive(dir, total);
  EXPECT_EQ(total, module_count);
  EXPECT_EQ(inclusive["OPXMod_Load"], elf_count);
  EXPECT_EQ(inclusive["(module prologue)"], module_count);
  for (const auto& [function, cost] : inclusive) EXPECT_LE(cost, total) << function;
}

ProcessResult run_with_profile(const TempDir& dir, const std::string& a, const std::string& b) {
  return run_process(
      {ZELKMOD_BIN, "run", "prog.mod", "--args", a, b, "--compare", "prog.elf", "--profile", "prog.callgrind"},
      dir.path);
}

class ProfileTargetTest : public testing::TestWithParam<Target> {};

TEST_P(ProfileTargetTest, CallsAndSelfCostsAreTheRunsOwn) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(build_c(dir, GetParam(), "profile_target.c"));
  ProcessResult plain = run_process({ZELKMOD_BIN, "run", "prog.mod", "--args", "3", "4", "--compare", "prog.elf"},
                                    dir.path);
  ProcessResult ran = run_with_profile(dir, "3", "4");
  ASSERT_EQ(ran.exit_status, 0) << ran.out << ran.err;
  EXPECT_EQ(ran.err, "");
  // The run's report as without --profile, then the summary: its line and five functions.
  ASSERT_TRUE(ran.out.starts_with(plain.out)) << ran.out;
  const std::string summary = ran.out.substr(plain.out.size());
  EXPECT_TRUE(std::regex_match(summary, std::regex("profile of load 0x00100000 written to prog.callgrind: [0-9]+ "
                                                   "instructions in 8 functions\n(  *[0-9]+ +[0-9.]+%  [^\n]+\n){5}")))
      << summary;
  EXPECT_TRUE(summary.find("%  leaf\n") != std::string::npos) << summary;

  const ReadProfile profile = read_profile(read_file(dir.file("prog.callgrind")));
  const Counted counted = count_one_by_one(dir, GetParam(), 3, 4);
  EXPECT_EQ(profile.self, counted.instructions);
  // Three calls each of left and right, each calling leaf; depth(4) four levels deep; forward
  // tail-calls leaf; through calls it through a pointer.
  const std::map<std::string, uint64_t> expected_calls = {{"OPXMod_Load", 1}, {"left", 3},  {"right", 3},
                                                          {"leaf", 8},        {"depth", 5}, {"forward", 1},
                                                          {"through", 1}};
  EXPECT_EQ(calls_into(profile), expected_calls);
  EXPECT_EQ(counted.entries, expected_calls);
  EXPECT_EQ(call_of(profile, "left", "leaf").first, 3u);
  EXPECT_EQ(call_of(profile, "right", "leaf").first, 3u);
  EXPECT_EQ(call_of(profile, "forward", "leaf").first, 1u);
  EXPECT_EQ(call_of(profile, "through", "leaf").first, 1u);
  EXPECT_EQ(call_of(profile, "(module prologue)", "OPXMod_Load").first, 1u);
  for (const char* level : {"depth", "depth'2", "depth'3", "depth'4"}) {
    const std::string next = std::string("depth'") + std::to_string(std::string(level) == "depth" ? 2 : level[6] - '0' + 1);
    EXPECT_EQ(call_of(profile, level, next).first, 1u) << level;
  }
  // forward's inclusive cost holds leaf's, which it tail-called.
  EXPECT_EQ(call_of(profile, "OPXMod_Load", "forward").second,
            value_at(counted.instructions, "forward") + call_of(profile, "forward", "leaf").second);
  ASSERT_NO_FATAL_FAILURE(expect_consistent(dir, ran.out, profile));

  // The hot line: callgrind_annotate finds the source by its absolute path and shows its count.
  const std::string source = std::filesystem::canonical(dir.file("profile_target.c")).string();
  const uint64_t hot = value_at(profile.self_by_line, source + ":10");
  EXPECT_GT(hot, 0u);
  ProcessResult annotated = run_process({CALLGRIND_ANNOTATE, "--auto=yes", "prog.callgrind"}, dir.path);
  std::string number = std::to_string(hot);
  for (int i = static_cast<int>(number.size()) - 3; i > 0; i -= 3) number.insert(static_cast<size_t>(i), ",");
  EXPECT_TRUE(std::regex_search(annotated.out, std::regex("(^|\n) *" + number + " \\([ 0-9.]+%\\)  +for \\(int i = 0; i < 8; "
                                                                         "\\+\\+i\\) /\\* the hot line \\*/")))
      << annotated.out;
}

INSTANTIATE_TEST_SUITE_P(Targets, ProfileTargetTest, testing::ValuesIn(targets),
                         [](const testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

class UnwindingTest : public testing::TestWithParam<Target> {};

// 15 calls of caught, 12 of which end in an exception thrown by check three calls down; one
// longjmp out of leap and hop back into jumped.
TEST_P(UnwindingTest, ExceptionsAndLongjmpKeepTheProfileWhole) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(build_cpp(dir, GetParam(), "unwinding_target.cpp"));
  ProcessResult ran = run_with_profile(dir, "15", "4");
  ASSERT_EQ(ran.exit_status, 0) << ran.out << ran.err;
  const ReadProfile profile = read_profile(read_file(dir.file("prog.callgrind")));
  ASSERT_NO_FATAL_FAILURE(expect_consistent(dir, ran.out, profile));
  const std::string prefix = "(anonymous namespace)::";
  EXPECT_EQ(calls_between(profile, "OPXMod_Load", prefix + "caught(int)"), 15u);
  EXPECT_EQ(calls_between(profile, "OPXMod_Load", prefix + "jumped(int)"), 1u);
  EXPECT_EQ(calls_between(profile, prefix + "caught(int)", prefix + "quadrupled(int)"), 15u);
  EXPECT_EQ(calls_between(profile, prefix + "check(int)", "__cxa_throw"), 12u);
  EXPECT_EQ(calls_between(profile, prefix + "jumped(int)", prefix + "hop(int)"), 1u);
  EXPECT_EQ(calls_between(profile, prefix + "hop(int)", prefix + "leap(int)"), 1u);
  // Every frame the unwinding left was ended: no function of the module ran at a second level.
  for (const auto& [edge, call] : profile.calls) {
    if (edge.second.starts_with(prefix) || edge.second.starts_with("OPXMod_Load")) {
      EXPECT_EQ(base_name(edge.second), edge.second) << edge.first << " -> " << edge.second;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, UnwindingTest, testing::ValuesIn(targets, targets + 3),
                         [](const testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

// A run that faults writes its profile up to the fault; one at the limit up to the limit.
TEST(ProfileE2e, ARunThatStopsEarlyWritesItsProfileUpToWhereItStopped) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(build_c(dir, targets[0], "profile_target.c"));
  for (const std::string limit : {"100", "101", "250"}) {
    ProcessResult ran = run_process({ZELKMOD_BIN, "run", "prog.mod", "--args", "3", "4", "--compare", "prog.elf",
                                     "--profile", "prog.callgrind", "--max-instructions", limit},
                                    dir.path);
    EXPECT_EQ(ran.exit_status, 1);
    const ReadProfile profile = read_profile(read_file(dir.file("prog.callgrind")));
    EXPECT_EQ(profile.totals, std::stoull(limit));
    uint64_t self_total = 0;
    for (const auto& [function, cost] : profile.self) self_total += cost;
    EXPECT_EQ(self_total, std::stoull(limit));
  }
}

// --quiet leaves the summary out with the rest of the report; a profile that cannot be written
// fails the run with the reason, after its report.
TEST(ProfileE2e, QuietRunsAndProfilesThatCannotBeWritten) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(build_c(dir, targets[0], "profile_target.c"));
  ProcessResult quiet = run_process({ZELKMOD_BIN, "run", "prog.mod", "--args", "3", "4", "--compare", "prog.elf",
                                     "--profile", "prog.callgrind", "--quiet"},
                                    dir.path);
  EXPECT_EQ(quiet.exit_status, 0);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
  EXPECT_TRUE(read_file(dir.file("prog.callgrind")).starts_with("# callgrind format\n"));

  ProcessResult nowhere = run_process({ZELKMOD_BIN, "run", "prog.mod", "--args", "3", "4", "--compare", "prog.elf",
                                       "--profile", "missing/prog.callgrind"},
                                      dir.path);
  EXPECT_EQ(nowhere.exit_status, 1);
  EXPECT_TRUE(nowhere.out.ends_with("the module returned what the ELF returned\n")) << nowhere.out;
  EXPECT_TRUE(std::regex_match(nowhere.err, std::regex("zelkmod: cannot write missing/prog\\.callgrind\\.tmp[0-9]+: "
                                                       "No such file or directory\n")))
      << nowhere.err;
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"profile_target.c", "prog.callgrind", "prog.elf",
                                                          "prog.mod"}));
}

}  // namespace
