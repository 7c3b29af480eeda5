// The table of internal checks: every check has a line of its own, and its report is one line
// after its preface.
#include "internal_checks.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(InternalChecks, EveryCheckHasALineOfItsOwn) {
  std::set<int> lines;
  for (int i = static_cast<int>(Check::none) + 1; i <= static_cast<int>(Check::line_past_file_limit); ++i) {
    const InternalCheck& check = internal_check(static_cast<Check>(i));
    EXPECT_GT(check.line, 0);
    EXPECT_TRUE(lines.insert(check.line).second) << check.line;
    EXPECT_NE(std::string(check.guards), "");
  }
}

TEST(InternalChecks, ReportNamesTheBlockFileInThePreface) {
  EXPECT_EQ(internal_error(Check::too_many_blocks_in_walk, "t.bb"),
            "ERROR: too many basic blocks in .bb file t.bb\n"
            "tarn:1100: Internal compiler error in function output_data\n");
  EXPECT_EQ(internal_error(Check::arc_total_not_met),
            "tarn:517: Internal compiler error in function create_program_flow_graph\n");
}

}  // namespace
