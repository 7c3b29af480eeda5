// Records of one source file from several inputs added together, the text lcov reads, and that
// text read back.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tracefile.h"
#include "tracefile_reader.h"

namespace {

std::string written(const Tracefile& tracefile) {
  std::FILE* stream = std::tmpfile();
  EXPECT_TRUE(write_tracefile(stream, tracefile));
  std::string text(static_cast<size_t>(std::ftell(stream)), '\0');
  std::rewind(stream);
  EXPECT_EQ(std::fread(text.data(), 1, text.size(), stream), text.size());
  std::fclose(stream);
  return text;
}

const std::string merged_h =
    "TN:t\nSF:/s/a.c\nFNF:0\nFNH:0\nBRF:0\nBRH:0\nDA:1,0\nLF:1\nLH:0\nend_of_record\n"
    "TN:t\nSF:/s/h.h\nFN:1,g\nFN:2,f\nFNDA:2,g\nFNDA:6,f\nFNF:2\nFNH:2\n"
    "BRDA:2,0,0,-\nBRDA:2,0,1,4\nBRDA:2,0,2,0\nBRDA:4,0,0,7\nBRF:4\nBRH:2\n"
    "DA:1,2\nDA:2,5\nDA:3,1\nDA:4,2\nDA:9,0\nLF:5\nLH:4\nend_of_record\n";

TEST(Tracefile, RecordsOfOnePathAreAddedUp) {
  Tracefile tracefile;
  add_source_record(tracefile, {"/s/h.h", "t"},
                    ordered_record({{{2, 5}, {4, -3}},
                                    {{2, 0, 0, never_ran}, {2, 0, 1, never_ran}, {4, 0, 0, 7}},
                                    {{2, "f", 5}, {9, "g", 0}}}));
  add_source_record(tracefile, {"/s/h.h", "t"},
                    ordered_record({{{4, 2}, {3, 1}, {4, 0}},
                                    {{2, 0, 2, 0}, {2, 0, 0, never_ran}, {2, 0, 1, 4}},
                                    {{1, "g", 2}, {4, "f", 1}}}));
  add_source_record(tracefile, {"/s/a.c", "t"}, SourceRecord{{{1, 0}}, {}, {}});
  // A branch that never ran in either input stays "-"; one that ran in either has its count; a
  // line's negative count is taken as 0 before it is added, lines and branches out of order are
  // put in order and a line given twice is one; functions of one name are one, at the lower
  // first line; records come in path order. Each input's function first lines have a count (g's
  // at 9 and at 1).
  EXPECT_EQ(written(tracefile), merged_h);
}

// A function's first line without a count gets the entries of the busiest function starting
// there (two variants of one constructor); a line with a count keeps it; a record without lines
// stays without, and is not written.
TEST(Tracefile, FunctionFirstLinesHaveACount) {
  Tracefile tracefile;
  add_source_record(tracefile, {"/s/a.cpp", ""},
                    SourceRecord{{{3, 0}, {6, 1}}, {}, {{2, "C1", 4}, {2, "C2", 0}, {3, "g", 7}, {5, "h", 0}}});
  add_source_record(tracefile, {"/s/b.cpp", ""}, SourceRecord{{}, {}, {{1, "f", 1}}});
  EXPECT_EQ(written(tracefile),
            "TN:\nSF:/s/a.cpp\nFN:2,C1\nFN:2,C2\nFN:3,g\nFN:5,h\nFNDA:4,C1\nFNDA:0,C2\nFNDA:7,g\nFNDA:0,h\n"
            "FNF:4\nFNH:2\nBRF:0\nBRH:0\nDA:2,4\nDA:3,0\nDA:5,0\nDA:6,1\nLF:4\nLH:2\nend_of_record\n");
}

TEST(Tracefile, FileWithoutCodeHasNoRecordAndTestNamesKeepRecordsApart) {
  Tracefile tracefile;
  add_source_record(tracefile, {"/s/empty.h", ""}, SourceRecord{});
  EXPECT_EQ(written(tracefile), "");
  add_source_record(tracefile, {"/s/a.c", "two"}, SourceRecord{{{1, 2}}, {{1, 3, 1, 0}}, {}});
  add_source_record(tracefile, {"/s/a.c", "one"}, SourceRecord{{{1, 1}}, {}, {}});
  EXPECT_EQ(written(tracefile),
            "TN:one\nSF:/s/a.c\nFNF:0\nFNH:0\nBRF:0\nBRH:0\nDA:1,1\nLF:1\nLH:1\nend_of_record\n"
            "TN:two\nSF:/s/a.c\nFNF:0\nFNH:0\nBRDA:1,3,1,0\nBRF:1\nBRH:0\nDA:1,2\nLF:1\nLH:1\nend_of_record\n");
}

TEST(Tracefile, DistinctFunctionsAreAddedByName) {
  EXPECT_EQ(distinct_functions({{7, "b", 1}, {3, "a", 0}, {2, "b", 4}}),
            (std::vector<FunctionCount>{{2, "b", 5}, {3, "a", 0}}));
}

TEST(TracefileReader, WrittenTextReadsBackToTheSameRecordsAndAddsUp) {
  TracefileRead read = read_tracefile(merged_h);
  ASSERT_EQ(read.fault, "");
  EXPECT_EQ(written(read.tracefile), merged_h);
  // Read twice and added: every count doubles, "-" stays.
  add_tracefile(read.tracefile, read_tracefile(merged_h).tracefile);
  EXPECT_EQ(written(read.tracefile),
            "TN:t\nSF:/s/a.c\nFNF:0\nFNH:0\nBRF:0\nBRH:0\nDA:1,0\nLF:1\nLH:0\nend_of_record\n"
            "TN:t\nSF:/s/h.h\nFN:1,g\nFN:2,f\nFNDA:4,g\nFNDA:12,f\nFNF:2\nFNH:2\n"
            "BRDA:2,0,0,-\nBRDA:2,0,1,8\nBRDA:2,0,2,0\nBRDA:4,0,0,14\nBRF:4\nBRH:2\n"
            "DA:1,4\nDA:2,10\nDA:3,2\nDA:4,4\nDA:9,0\nLF:5\nLH:4\nend_of_record\n");
}

TEST(TracefileReader, OtherWritersLinesAreTakenOrPassedOver) {
  // Lines out of order, a checksum on DA, FN with a last line, kinds of later versions, CR LF.
  TracefileRead read = read_tracefile(
      "VER:2\r\nSF:/x.c\r\nFN:4,9,main\nFNL:0,4,9\nDA:5,1,abcdef\nDA:4,2\nFNDA:3,main\nLF:9\n\nend_of_record\n");
  ASSERT_EQ(read.fault, "");
  EXPECT_EQ(written(read.tracefile),
            "TN:\nSF:/x.c\nFN:4,main\nFNDA:3,main\nFNF:1\nFNH:1\nBRF:0\nBRH:0\nDA:4,2\nDA:5,1\nLF:2\nLH:2\n"
            "end_of_record\n");
}

TEST(TracefileReader, DamagedTextIsRefusedWithItsLine) {
  struct Case {
    const char* text;
    const char* fault;
  };
  const Case cases[] = {
      {"SF:/a.c\nDA:x,1\nend_of_record\n", "line 2: a damaged record line"},
      {"SF:/a.c\nBRDA:1,0,0,-2\nend_of_record\n", "line 2: a damaged record line"},
      {"SF:/a.c\nFN:1,\nend_of_record\n", "line 2: a damaged record line"},
      {"DA:1,1\n", "line 1: a record's line outside a record"},
      {"SF:/a.c\nSF:/b.c\n", "line 2: SF inside a record"},
      {"end_of_record\n", "line 1: end_of_record outside a record"},
      {"SF:/a.c\nDA:1,1\n", "line 2: the last record has no end_of_record"},
      {"hello\n", "line 1: not a tracefile line"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_tracefile(c.text).fault, c.fault) << c.text;
}

}  // namespace
