#include "report_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// "00" to "99": two digits are placed per division, which halves the divisions of a number.
constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

char* format_below_2_to_32(char* end, uint32_t value) {
  while (value >= 100) {
    end -= 2;
    std::memcpy(end, digit_pairs + 2 * (value % 100), 2);
    value /= 100;
  }
  if (value >= 10) {
    end -= 2;
    std::memcpy(end, digit_pairs + 2 * value, 2);
  } else {
    *--end = static_cast<char>('0' + value);
  }
  return end;
}

}  // namespace

char* format_decimal(char* end, int64_t value) {
  // Unsigned, so that the magnitude of the most negative value is representable.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // Most values fit 32 bits, whose division is the cheaper.
  for (; magnitude > UINT32_MAX; magnitude /= 10) *--end = static_cast<char>('0' + magnitude % 10);
  end = format_below_2_to_32(end, static_cast<uint32_t>(magnitude));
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
  // The share in hundredths: below 1e8, the double nearest to 100 times the share is within 1e-8
  // of the exact product, so unless it lies near a half, its nearest whole number is the exact
  // product rounded, which is what printf prints. Near a half, to_chars decides.
  if (share > 0 && share < 1e6) {
    double scaled = share * 100;
    double nearest = std::nearbyint(scaled);
    if (std::fabs(scaled - nearest) < 0.49) {
      auto hundredths = static_cast<uint32_t>(nearest);
      char text[16];
      char* end = text + sizeof text;
      end -= 2;
      std::memcpy(end, digit_pairs + 2 * (hundredths % 100), 2);
      *--end = '.';
      char* begin = format_below_2_to_32(end, hundredths / 100);
      size_t length = static_cast<size_t>(text + sizeof text - begin);
      if (length < 6) out.append(6 - length, ' ');
      out.append(begin, length);
      return;
    }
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
