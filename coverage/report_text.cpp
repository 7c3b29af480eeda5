#include "report_text.h"

#include <charconv>
#include <cmath>

char* format_decimal(char* end, int64_t value) {
  // Unsigned, so that the magnitude of the most negative value is representable.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // Most values fit 32 bits, whose division is the cheaper.
  for (; magnitude > UINT32_MAX; magnitude /= 10) *--end = static_cast<char>('0' + magnitude % 10);
  uint32_t low = static_cast<uint32_t>(magnitude);
  do {
    *--end = static_cast<char>('0' + low % 10);
    low /= 10;
  } while (low > 0);
  if (value < 0) *--end = '-';
  return end;
}

void append_decimal(std::string& out, int64_t value) {
  char digits[24];
  char* begin = format_decimal(digits + sizeof digits, value);
  out.append(begin, static_cast<size_t>(digits + sizeof digits - begin));
}

void append_share(std::string& out, double share) {
  // Most shares are whole or none, and these two need no conversion.
  if (share == 100) {
    out += "100.00";
    return;
  }
  if (share == 0 && !std::signbit(share)) {
    out += "  0.00";
    return;
  }
  char text[400];  // the widest double in fixed notation with two decimals fits
  std::to_chars_result result =
      std::to_chars(text, text + sizeof text, share, std::chars_format::fixed, 2);
  size_t length = static_cast<size_t>(result.ptr - text);
  if (length < 6) out.append(6 - length, ' ');
  out.append(text, length);
}

void append_share_of(std::string& out, double share, int32_t whole) {
  append_share(out, share);
  out += "% of ";
  append_decimal(out, whole);
  out += ' ';
}

void end_summary_line(std::string& text, std::string_view in_what, std::string_view name) {
  text.append(in_what);
  text.append(name);
  text += '\n';
}

void write_text(FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}
