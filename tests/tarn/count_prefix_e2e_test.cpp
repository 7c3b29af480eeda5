// The count in front of each listing line is formatted by hand; it must read as "%12ld    ".
#include <gtest/gtest.h>

#include <string>

#include "fixture_writer.h"
#include "process.h"

namespace {

// Line a shows -5 with its sign and line b shows ###### for a line that never ran. Line d is named
// 500 times, so it shows 500 × 2000000000 = 1000000000000, thirteen digits printed whole rather
// than cut to twelve columns. Line e lies in no block and gets two tabs.
TEST(CountPrefix, NegativeZeroAndWiderThanTwelveColumns) {
  std::string lines_of_four;
  for (int i = 0; i < 500; ++i) lines_of_four += "line 4\n";
  const std::string description =
      "function f 4\n"
      "arc 0 2 count -5\n"
      "arc 1 2 count 7\n"
      "arc 2 0 count 2000000000\n"
      "file t.c\n"
      "line 1\nend\nline 3\nend\n" + lines_of_four + "end\nline 2\n";
  TempDir dir;
  write_fixture(dir.file("t"), description);
  write_file(dir.file("t.c"), "a\nb\nc\nd\ne\n");
  ProcessResult result = run_process({TARN_BIN, "t.c"}, dir.path);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(dir.file("t.c.tarn")),
            "          -5    a\n"
            "      ######    b\n"
            "           7    c\n"
            "1000000000000    d\n"
            "\t\te\n");
}

}  // namespace
