// Pieces of the summary and listing lines, formatted by hand into a string: there is one line per
// function and several per source line, and a printf call for each cost more than the bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// Writes "%" PRId64 of `value` so that it ends just before `end`; returns where it begins. At
// most 20 characters are written.
char* format_decimal(char* end, int64_t value);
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
