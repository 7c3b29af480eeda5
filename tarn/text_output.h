// Large text output (a listing, a tracefile) gathered in a buffer of its own and written out in
// large pieces; the pieces of a line are formatted straight into the buffer.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>
#include <vector>

// What waits in `bytes` is written whenever it reaches text_piece_size; past that there is room
// for one more formatted line of at most text_line_room bytes. Pieces of 64 KB against 4 KB: 266
// writes against 2,128 for tarn-lcov's 8.3 MB tracefile into a file, 61 against 70 ms task clock
// (the bench's 20,000-function object, five rounds of ten runs taking turns).
constexpr size_t text_piece_size = 1 << 16;
constexpr size_t text_line_room = 96;

struct TextOutput {
  std::FILE* stream = nullptr;
  std::vector<char> bytes = std::vector<char>(text_piece_size + text_line_room);
  size_t used = 0;
  bool failed = false;  // a write fell short
};

// Writes what waits; false when this or an earlier write fell short.
bool flush_text(TextOutput& out);
// Appends the text, of any length.
void put_text(TextOutput& out, std::string_view text);

// Where a line of at most text_line_room bytes is formatted; line_room_used takes where it ended.
// Inline, one call of each a line: 4.8 M fewer instructions for tarn -b -f, 6.7 M for tarn-lcov
// (`bash bench/run_benchmarks.sh 1 instructions`).
inline char* line_room(TextOutput& out) {
  if (out.used >= text_piece_size) flush_text(out);
  return out.bytes.data() + out.used;
}
inline void line_room_used(TextOutput& out, const char* end) {
  out.used = static_cast<size_t>(end - out.bytes.data());
}
