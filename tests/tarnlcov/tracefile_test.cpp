// Records of one source file from several inputs added together, and the text lcov reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tracefile.h"

namespace {

std::string written(const Tracefile& tracefile, std::string_view test_name = "") {
  std::FILE* stream = std::tmpfile();
  EXPECT_TRUE(write_tracefile(stream, tracefile, test_name));
  std::string text(static_cast<size_t>(std::ftell(stream)), '\0');
  std::rewind(stream);
  EXPECT_EQ(std::fread(text.data(), 1, text.size(), stream), text.size());
  std::fclose(stream);
  return text;
}

TEST(Tracefile, RecordsOfOnePathAreAddedUp) {
  Tracefile tracefile;
  add_source_record(tracefile, "/s/h.h",
                    SourceRecord{line_table_of({{2, 5}, {4, -3}}),
                                 {{2, 0, never_ran}, {2, 1, never_ran}, {4, 0, 7}},
                                 {{2, "f", 5}, {9, "g", 0}}});
  add_source_record(tracefile, "/s/h.h",
                    SourceRecord{line_table_of({{3, 1}, {4, 2}}),
                                 {{2, 0, never_ran}, {2, 1, 4}, {2, 2, 0}},
                                 {{1, "g", 2}, {4, "f", 1}}});
  add_source_record(tracefile, "/s/a.c", SourceRecord{line_table_of({{1, 0}}), {}, {}});
  // A branch that never ran in either input stays "-"; one that ran in either has its count; a
  // line's negative count is taken as 0 before it is added; functions of one name are one, at
  // the lower first line; records come in path order.
  EXPECT_EQ(written(tracefile, "t"),
            "TN:t\nSF:/s/a.c\nFNF:0\nFNH:0\nBRF:0\nBRH:0\nDA:1,0\nLF:1\nLH:0\nend_of_record\n"
            "TN:t\nSF:/s/h.h\nFN:1,g\nFN:2,f\nFNDA:2,g\nFNDA:6,f\nFNF:2\nFNH:2\n"
            "BRDA:2,0,0,-\nBRDA:2,0,1,4\nBRDA:2,0,2,0\nBRDA:4,0,0,7\nBRF:4\nBRH:2\n"
            "DA:2,5\nDA:3,1\nDA:4,2\nLF:3\nLH:3\nend_of_record\n");
}

TEST(Tracefile, FileWithoutCodeHasNoRecord) {
  Tracefile tracefile;
  add_source_record(tracefile, "/s/empty.h", SourceRecord{line_table_of({}), {}, {}});
  EXPECT_EQ(written(tracefile), "");
}

}  // namespace
