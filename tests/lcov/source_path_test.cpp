// A source file's path as a tracefile record names it, and the source root it lies under.
#include "source_path.h"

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

TEST(PathIsUnder, TheRootAndWhatLiesBelowIt) {
  EXPECT_TRUE(path_is_under("/w/a/b.c", "/w/a"));
  EXPECT_TRUE(path_is_under("/w/a/b.c", "/w/a/"));
  EXPECT_TRUE(path_is_under("/w/a/b.c", "/"));
  EXPECT_FALSE(path_is_under("/w/ab/c.c", "/w/a"));
  EXPECT_FALSE(path_is_under("/w/b.c", "/w/a"));
}

}  // namespace
