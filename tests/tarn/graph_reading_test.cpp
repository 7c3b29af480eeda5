// The graph and data files read function by function: the lists and counts of each record, the
// whole front end on fixture files, and damaged records refused by a check.
#include "graph_reading.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "block_file.h"
#include "count_codec.h"
#include "coverage_fixture.h"
#include "fixture_writer.h"
#include "input_files.h"
#include "internal_checks.h"
#include "options.h"
#include "process.h"
#include "solver.h"

namespace {

CoverageFiles build(const std::string& description) {
  CoverageFiles files;
  std::string error;
  EXPECT_TRUE(build_coverage_fixture(description, &files, &error)) << error;
  return files;
}

// Graph and data streams over a fixture's bytes in memory, the data stream past its leading
// field, as the reading leaves them for each function.
struct MemoryInputs {
  CoverageFiles files;
  Stream graph_file;
  Stream data_file;
  explicit MemoryInputs(const std::string& description) : files(build(description)) {
    graph_file.reset(fmemopen(files.bbg.data(), files.bbg.size(), "r"));
    if (files.has_da) data_file.reset(fmemopen(files.da.data(), files.da.size(), "r"));
    int32_t leading;
    if (data_file) {
      EXPECT_EQ(read_count(&leading, data_file.get(), 8), 0);
    }
  }
  FunctionGraph read() {
    FunctionGraph graph;
    EXPECT_EQ(create_program_flow_graph(graph_file.get(), data_file.get(), graph), Check::none);
    return graph;
  }
};

// The line of the check a record fails, 0 when it is read.
int check_line(Check check) { return check == Check::none ? 0 : internal_check(check).line; }

// One block as text: successors, then predecessors (each "from>to=count", "?" when unknown),
// then the two tallies.
std::string describe(const FunctionGraph& graph, int32_t b) {
  auto arc_text = [](const Arc& arc) {
    return std::to_string(arc.from) + ">" + std::to_string(arc.to) +
           (arc.count_known ? "=" + std::to_string(arc.count) : std::string("?"));
  };
  const BlockInfo& block = graph.blocks[b];
  std::string text;
  for (const Arc& arc : successors(graph, b)) text += arc_text(arc) + " ";
  text += "|";
  for (int32_t a = block.in_arcs; a != no_arc; a = graph.arcs[a].next_in) text += " " + arc_text(graph.arcs[a]);
  return text + " | " + std::to_string(block.out_unknown) + " " + std::to_string(block.in_unknown);
}

TEST(CreateProgramFlowGraph, WorkedExampleListsAndTallies) {
  MemoryInputs inputs(worked_example);
  FunctionGraph graph = inputs.read();
  ASSERT_EQ(graph.block_count, 4);
  // Successors stay in file order, predecessors come newest first.
  EXPECT_EQ(describe(graph, 0), "0>1? 0>2=3 | 3>0=10 | 1 0");
  EXPECT_EQ(describe(graph, 1), "1>3? | 0>1? | 1 1");
  EXPECT_EQ(describe(graph, 2), "2>3? | 0>2=3 | 1 0");
  EXPECT_EQ(describe(graph, 3), "3>0=10 | 2>3? 1>3? | 0 2");
  for (int32_t b = 0; b < 4; ++b) EXPECT_FALSE(graph.blocks[b].count_known);
  EXPECT_EQ(std::ftell(inputs.graph_file.get()), 68);
  EXPECT_EQ(std::ftell(inputs.data_file.get()), 24) << "exactly the function's counts are read";
}

TEST(CreateProgramFlowGraph, FlagBitsAboveTwoAreIgnored) {
  MemoryInputs inputs(R"(
function f 2
arc 0 1 flags 2
arc 0 1 flags 4
arc 0 1 flags 9
arc 0 0 flags -8
arc 1 0 flags -1
)");
  FunctionGraph graph = inputs.read();
  struct Flags {
    bool uninstrumented, call, fall_through;
  };
  const Flags expected[] = {{false, true, false}, {false, false, true}, {true, false, false}, {false, false, false}};
  const Flags* next = expected;
  for (const Arc& arc : successors(graph, 0)) {
    ASSERT_NE(next, std::end(expected));
    EXPECT_EQ(arc.uninstrumented, next->uninstrumented);
    EXPECT_EQ(arc.is_call_arc, next->call);
    EXPECT_EQ(arc.is_fall_through, next->fall_through);
    ++next;
  }
  EXPECT_EQ(next, std::end(expected));
  // The bits are those of the decoded value: -1 has all of them set.
  const Arc* back = &graph.arcs[graph.blocks[1].out_arcs];
  EXPECT_TRUE(back->uninstrumented && back->is_call_arc && back->is_fall_through);
}

TEST(CreateProgramFlowGraph, FunctionWithoutBlocksIsTwelveBytes) {
  MemoryInputs inputs("function f 0\n");
  EXPECT_EQ(inputs.files.bbg, std::string("\0\0\0\0\0\0\0\0\x01\0\0\x80", 12));
  FunctionGraph graph = inputs.read();
  EXPECT_EQ(graph.block_count, 0);
  EXPECT_EQ(std::ftell(inputs.graph_file.get()), 12);
}

// The whole front end on fixture files in a directory of their own.
struct ReadFiles : ::testing::Test {
  TempDir dir;
  std::string input;
  RunOptions options;
  InputFiles inputs;
  FunctionGraphs graphs;
  BlockWords words;
  void SetUp() override {
    input = dir.file("foo.c");
    options.input_name = input.c_str();
  }
  void write(const std::string& description) {
    write_fixture(dir.file("foo"), description);
  }
  void open() {
    StepResult<InputFiles> opened = open_input_files(options);
    ASSERT_EQ(opened.fault, "");
    inputs = std::move(opened.value);
  }
  // Reads, solves and loads as the run does.
  void read(const std::string& description) {
    write(description);
    open();
    StepResult<FunctionGraphs> read = read_function_graphs(inputs);
    ASSERT_EQ(read.fault, "");
    graphs = std::move(read.value);
    ASSERT_EQ(solve_function_graphs(graphs).fault, "");
    StepResult<BlockWords> loaded = load_block_file(inputs);
    ASSERT_EQ(loaded.fault, "");
    words = std::move(loaded.value);
  }
};

TEST_F(ReadFiles, SolvesEveryGraphAndLoadsTheBlockFile) {
  read(std::string(worked_example) + "function empty 0\nfunction two 2\narc 0 1 count 4\narc 1 0 count 4\n" +
       "file a.c\nline 3\nbb-bytes 07 08 09\n");
  ASSERT_EQ(graphs.size(), 3u) << "no empty graph after the last record";
  const int32_t block_counts[] = {10, 7, 3, 10};
  for (int32_t b = 0; b < 4; ++b) EXPECT_EQ(graphs[0].blocks[b].count, block_counts[b]);
  EXPECT_EQ(graphs[1].block_count, 0);
  EXPECT_EQ(graphs[2].blocks[1].count, 4);

  std::string stored = read_file(dir.file("foo.bb"));
  EXPECT_EQ(std::string(words.bytes.begin(), words.bytes.end()), stored);
  EXPECT_EQ(words.word_count(), stored.size() / 4);
  EXPECT_EQ(stored.size() % 4, 3u);
}

TEST_F(ReadFiles, WithoutDataFileEveryCountIsZero) {
  testing::internal::CaptureStderr();
  read(std::string(worked_example) + "no-da\n");
  testing::internal::GetCapturedStderr();
  for (int32_t b = 0; b < 4; ++b) {
    const BlockInfo& block = graphs[0].blocks[b];
    EXPECT_TRUE(block.count_known);
    EXPECT_EQ(block.count, 0);
    for (const Arc& arc : successors(graphs[0], b)) {
      EXPECT_TRUE(arc.count_known);
      EXPECT_EQ(arc.count, 0);
    }
  }
}

TEST_F(ReadFiles, SurplusCountsLeaveTheLeadingOnesInUse) {
  testing::internal::CaptureStderr();
  read(std::string(worked_example) + "da-bytes 63 00 00 00 00 00 00 00 63 00 00 00 00 00 00 00\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), ".da file contents not exhausted\n");
  EXPECT_EQ(graphs[0].blocks[0].count, 10);
}

// Damaged records are refused by a check of the graph reader, never by a crash or an allocation
// beyond what the file holds. Every cut of a valid file, and every byte of it replaced by a
// damaging value, is tried.
TEST(DamagedGraph, EveryCutEndsWithARecordCheck) {
  std::string whole = build(worked_example).bbg;
  for (size_t length = 1; length < whole.size(); ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    std::string cut = whole.substr(0, length);
    Stream graph_file(fmemopen(cut.data(), cut.size(), "r"));
    FunctionGraph graph;
    int line = check_line(create_program_flow_graph(graph_file.get(), nullptr, graph));
    EXPECT_TRUE(line == 470 || line == 484 || line == 494) << line;
  }
}

TEST(DamagedGraph, EveryDamagedByteEndsCleanly) {
  std::string whole = build(worked_example).bbg;
  for (size_t at = 0; at < whole.size(); ++at) {
    for (unsigned char value : {0x00, 0x7F, 0x80, 0xFF}) {
      SCOPED_TRACE("byte " + std::to_string(at) + " = " + std::to_string(value));
      std::string damaged = whole;
      damaged[at] = static_cast<char>(value);
      Stream graph_file(fmemopen(damaged.data(), damaged.size(), "r"));
      std::optional<GraphCursor> cursor = graph_cursor_at(graph_file.get(), nullptr);
      ASSERT_TRUE(cursor.has_value());
      // Records are read until one is refused or the file ends; arcs stay inside their graph.
      while (true) {
        FunctionGraph graph;
        if (read_function_graph(*cursor, graph) != Check::none) break;
        for (int32_t a = 0; a < graph.arc_count; ++a) {
          EXPECT_LT(graph.arcs[a].to, graph.block_count);
          EXPECT_GE(graph.arcs[a].to, 0);
        }
        int next = std::getc(graph_file.get());
        if (next == EOF) break;
        std::ungetc(next, graph_file.get());
      }
    }
  }
}

// A function of more blocks or arcs than the graph's fields can number needs a graph file of
// gigabytes; a sparse file of that size stands in for one, so nothing is written to the disk.
TEST(DamagedGraph, FunctionsTooLargeForTheFieldsAreRefused) {
  struct Case {
    int32_t blocks, arc_total;
    off_t file_size;
    int line;
  };
  const Case cases[] = {
      {most_blocks + 1, 0, off_t{1} << 32, 485},
      {1, most_arcs + 1, off_t{9} << 30, 486},
  };
  TempDir dir;
  for (const Case& c : cases) {
    std::string path = dir.file("huge.bbg");
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(write_count(c.blocks, file, 4), 0);
    ASSERT_EQ(write_count(c.arc_total, file, 4), 0);
    std::fclose(file);
    ASSERT_EQ(truncate(path.c_str(), c.file_size), 0);
    Stream graph_file(std::fopen(path.c_str(), "rb"));
    FunctionGraph graph;
    EXPECT_EQ(check_line(create_program_flow_graph(graph_file.get(), nullptr, graph)), c.line);
  }
}

TEST_F(ReadFiles, GraphFileWithoutSizeIsRefused) {
  write(worked_example);
  open();
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], "\x01\x00\x00\x00", 4), 4);
  close(ends[1]);
  inputs.graph_file.reset(fdopen(ends[0], "r"));
  EXPECT_EQ(read_function_graphs(inputs).fault,
            "Could not take the size of program flow graph file " + inputs.graph_file_name + ".\n");
}

}  // namespace
