/*
 * Checks that output_difference gives "" for equal outputs, and otherwise the first differing
 * byte, counted from 0.
 */
#include "run_differences.h"

#include <gtest/gtest.h>

namespace {

TEST(RunDifferencesTest, OutputsComparedByte) {
  EXPECT_EQ(output_difference("abc", "abc"), "");
  // The second argument is the later run: 'd' (0x64) against the first run's 'c' (0x63).
  EXPECT_EQ(output_difference("abc", "abd"), "at byte 2: 0x64 where the first run's has 0x63");
  EXPECT_EQ(output_difference("abc", "ab"), "at byte 2: it ends there, the first run's goes on");
  EXPECT_EQ(output_difference("ab", "abc"), "at byte 2: it goes on, the first run's ends there");
}

}  // namespace
