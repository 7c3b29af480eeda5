// The buffered writer of listings and tracefiles: what is put comes out whole and in order across
// the pieces it is written in, and a write that falls short is told.
#include "text_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "report_text.h"

namespace {

std::string read_back(std::FILE* stream) {
  std::string text(static_cast<size_t>(std::ftell(stream)), '\0');
  std::rewind(stream);
  EXPECT_EQ(std::fread(text.data(), 1, text.size(), stream), text.size());
  return text;
}

TEST(TextOutput, TextAndLinesAcrossPieces) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  TextOutput out{stream};
  std::string expected;
  // Text longer than a piece, then lines formatted in place until several pieces are full, with
  // text put between them that straddles the pieces' borders.
  const std::string long_text(3 * text_piece_size + 17, 'x');
  put_text(out, long_text);
  expected += long_text;
  for (int64_t i = 0; expected.size() < 5 * text_piece_size; ++i) {
    char* at = format_text(line_room(out), "DA:");
    at = format_decimal(at, i * 7919);
    *at++ = '\n';
    line_room_used(out, at);
    expected += "DA:" + std::to_string(i * 7919) + "\n";
    std::string between(static_cast<size_t>(i % 23), static_cast<char>('a' + i % 26));
    put_text(out, between);
    expected += between;
  }
  put_text(out, "");
  ASSERT_TRUE(flush_text(out));
  EXPECT_EQ(read_back(stream), expected);
  std::fclose(stream);
}

TEST(TextOutput, WriteThatFallsShortIsTold) {
  std::FILE* stream = std::fopen("/dev/full", "w");
  ASSERT_NE(stream, nullptr);
  std::setvbuf(stream, nullptr, _IONBF, 0);
  TextOutput out{stream};
  put_text(out, std::string(2 * text_piece_size, 'x'));
  EXPECT_FALSE(flush_text(out));
  std::fclose(stream);
}

}  // namespace
