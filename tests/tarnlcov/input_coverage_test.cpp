// A source file's path as a tracefile record names it.
#include "input_coverage.h"

#include <gtest/gtest.h>

namespace {

TEST(AbsoluteSourcePath, OneFileReachedTwoWaysIsOnePath) {
  struct Case {
    const char* path;
    const char* absolute;
  };
  const Case cases[] = {
      {"a.c", "/work/a.c"},
      {"src/../a.c", "/work/a.c"},
      {"./src//x.c", "/work/src/x.c"},
      {"../up.c", "/up.c"},
      {"/abs/./z.c", "/abs/z.c"},
      {"//abs/z.c", "/abs/z.c"},
  };
  for (const Case& c : cases) EXPECT_EQ(absolute_source_path(c.path, "/work"), c.absolute) << c.path;
}

}  // namespace
