// The per-line state of a source file: indexed by line while the lines are dense, handed out as
// lines occur otherwise; read back in line order either way.
#include "line_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace {

using Lines = std::vector<std::pair<int32_t, int64_t>>;

// Adds each (line, count) in the order given, as a walk meets them, and reads the table back.
Lines filled(const SourceFileEntry& entry, const Lines& words, bool expect_dense) {
  LineTable table = make_line_table(entry);
  EXPECT_EQ(table.dense, expect_dense);
  // What each line held before, as the walk's function tally reads it.
  std::map<int32_t, int64_t> held;
  for (auto [line, count] : words) {
    LineBefore before = add_to_line(table, line, count);
    EXPECT_EQ(before.is_code, held.contains(line)) << line;
    EXPECT_EQ(before.count, held[line]) << line;
    held[line] += count;
  }
  order_line_table(table);
  Lines visited;
  for_each_code_line(table, [&](int32_t line, int64_t count) { visited.emplace_back(line, count); });
  // A listing asks for every line in turn and meets the same lines.
  CodeLineCursor cursor;
  Lines asked;
  for (int32_t line = 1; line <= 12 && line < entry.line_limit; ++line)
    if (const int64_t* count = code_line_count(table, cursor, line)) asked.emplace_back(line, *count);
  for (auto [line, count] : visited) {
    if (line > 12) asked.emplace_back(line, *code_line_count(table, cursor, line));
  }
  EXPECT_EQ(asked, visited);
  return visited;
}

TEST(LineTable, DenseAndSparseTablesReadBackAlike) {
  const Lines words = {{7, 3}, {2, 1}, {7, 4}, {12, 0}, {2, 5}};
  const Lines expected = {{2, 6}, {7, 7}, {12, 0}};
  EXPECT_EQ(filled(SourceFileEntry{"a.c", 13, 5}, words, true), expected);

  // Line 50,000,000 named once: the table holds the lines that occur, not 50 million slots.
  Lines far = words;
  far.emplace_back(50000000, 9);
  Lines far_expected = expected;
  far_expected.emplace_back(50000000, 9);
  EXPECT_EQ(filled(SourceFileEntry{"a.c", 50000001, 6}, far, false), far_expected);
}

// A table made of given lines reads back as those lines, and one without lines has no code.
TEST(LineTable, TableOfGivenLines) {
  const std::vector<LineCount> given = {{2, 6}, {7, 0}, {40000, 3}};
  LineTable table = line_table_of(given);
  std::vector<LineCount> visited;
  for_each_code_line(table, [&](int32_t line, int64_t count) { visited.push_back({line, count}); });
  EXPECT_EQ(visited, given);
  CodeLineCursor cursor;
  EXPECT_EQ(code_line_count(table, cursor, 1), nullptr);
  ASSERT_NE(code_line_count(table, cursor, 7), nullptr);
  EXPECT_EQ(*code_line_count(table, cursor, 40000), 3);
  EXPECT_TRUE(has_code_lines(table));
  EXPECT_FALSE(has_code_lines(line_table_of({})));
  EXPECT_FALSE(has_code_lines(make_line_table(SourceFileEntry{"a.c", 13, 5})));
}

}  // namespace
