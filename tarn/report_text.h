// Pieces of the summary, listing and tracefile lines, formatted by hand into a string or a
// buffer: there is one line per function and several per source line.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// The widest "%" PRId64: "-9223372036854775808".
constexpr size_t decimal_room = 20;
// Writes "%" PRId64 of `value` at `at`, which has room for decimal_room characters; returns its
// end.
inline char* format_decimal(char* at, int64_t value) {
  // Most counts, and the branch numbers, are a single digit: 3.3 M fewer instructions for tarn -b
  // -f, 4.0 M for tarn-lcov (`bash bench/run_benchmarks.sh 1 instructions`).
  if (value >= 0 && value < 10) {
    *at = static_cast<char>('0' + value);
    return at + 1;
  }
  // Line numbers and most counts fit 32 bits, whose conversion is inlined and cheaper: 3.7 M fewer
  // instructions for tarn -b -f, 0.9 M for tarn-lcov (`bash bench/run_benchmarks.sh 1 instructions`).
  if (value >= 0 && value <= UINT32_MAX) return std::to_chars(at, at + decimal_room, static_cast<uint32_t>(value)).ptr;
  return std::to_chars(at, at + decimal_room, value).ptr;
}
// Copies the text to `at`; returns its end.
inline char* format_text(char* at, std::string_view text) {
  return std::char_traits<char>::copy(at, text.data(), text.size()) + text.size();
}
// "%" PRId64.
void append_decimal(std::string& out, int64_t value);
// "%6.2f": to_chars with a precision formats as printf does in the "C" locale.
void append_share(std::string& out, double share);
// "%6.2f%% of %d ", as the summary lines begin.
void append_share_of(std::string& out, double share, int32_t whole);
// Ends a summary line begun in `text`: " in function NAME" or " in file NAME", and a line end.
void end_summary_line(std::string& text, std::string_view in_what, std::string_view name);
// The text in one write.
void write_text(FILE* stream, std::string_view text);
