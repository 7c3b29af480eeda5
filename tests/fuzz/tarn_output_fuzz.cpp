// Fuzzes the basic block walks and the output: the source scan, the summaries and the listings,
// over a small fixed set of solved graphs. One input is an option byte, then the basic block file.
//
// Option byte: bit 0 -b, bit 1 -f, bit 2 -l, bit 3 -n, bit 4 "-o .", bits 5 and 6 the graph set.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "coverage_fixture.h"
#include "options.h"
#include "report.h"
#include "solved_object.h"
#include "tarn_fuzz_support.h"

namespace {

// The graphs and counts of each set; their basic block words come from the input.
const char* const graph_sets[] = {
    // the coverage sample: a helper never called, a branch never taken, a loop run three times
    ("function twice 2\narc 0 1 fallthrough uncounted\narc 1 0 count 0\n"
     "function pick 4\narc 0 1 count 0\narc 0 2 uncounted\narc 1 3 call count 0\n"
     "arc 1 3 fallthrough uncounted\narc 2 3 uncounted\narc 3 0 count 3\n"
     "function main 6\narc 0 3 uncounted\narc 1 5 call count 0\narc 1 2 fallthrough uncounted\n"
     "arc 2 3 fallthrough uncounted\narc 3 1 count 3\narc 3 4 fallthrough uncounted\n"
     "arc 4 5 fallthrough uncounted\narc 5 0 count 1\n"),
    // one function of one block, and one with no blocks at all
    "function f 1\nfunction g 0\n",
    // counts near the 32-bit limits, so that sums and percentages reach their widest
    ("function big 3\narc 0 1 count 2147483647\narc 0 2 count 1\narc 1 2 fallthrough uncounted\n"
     "arc 2 0 count -2147483648\n"),
};
constexpr int set_count = sizeof graph_sets / sizeof graph_sets[0];

const char* const input_names[set_count] = {"g0.c", "g1.c", "g2.c"};

// Sources the basic block files may name: short and long lines, and no final line end.
const char* const sources[][2] = {
    {"a.c", "int a;\n\nint f(int x)\n{\n  if (x)\n    return 1;\n  return 0;\n}\n"},
    {"b.h", "static inline int g(void)\n{ return 2; }"},
    {"g0.c", "#include \"twice.h\"\n\nstatic int pick(int v)\n{\n  if (v > 2)\n"
             "    return twice(v);\n  return 0;\n}\n\nint main(void)\n{\n  int sum = 0;\n"
             "  for (int i = 0; i < 3; ++i)\n    sum += pick(i);\n  return sum;\n}\n"},
    {"twice.h", "static int twice(int v)\n{\n  return 2 * v;\n}\n"},
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quiet_reporter_output();
  enter_scratch_directory(argc, argv);
  for (int set = 0; set < set_count; ++set) {
    CoverageFiles files;
    std::string error;
    if (!build_coverage_fixture(graph_sets[set], &files, &error)) std::abort();
    std::string base = std::string(input_names[set]).substr(0, 2);
    if (!write_whole_file(base + ".bbg", files.bbg) || !write_whole_file(base + ".da", files.da))
      std::abort();
  }
  std::string long_line(450, 'x');
  if (!write_whole_file("long.c", long_line + "\n" + long_line)) std::abort();
  for (const auto& source : sources)
    if (!write_whole_file(source[0], source[1])) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t options = data[0];
  int set = ((options >> 5) & 3) % set_count;
  std::string base = std::string(input_names[set]).substr(0, 2);
  if (!write_whole_file(base + ".bb", std::string(reinterpret_cast<const char*>(data) + 1, size - 1)))
    return 0;

  RunOptions run;
  run.show_branches = options & 1;
  run.function_totals = options & 2;
  run.long_names = options & 4;
  run.write_listings = !(options & 8);
  run.object_dir = options & 16 ? "." : nullptr;
  run.input_name = input_names[set];
  // The run's steps as the tool takes them; a refused input is passed by.
  StepResult<SolvedObject> object = read_solved_object(run);
  if (failed(object)) return 0;
  SolvedObject& o = object.value;
  output_data(ReportInputs{&run, o.block_file_name, WalkInputs{&o.graphs, &o.words}, &o.files});
  std::fflush(stdout);
  return 0;
}
