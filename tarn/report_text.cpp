#include "report_text.h"

#include <cmath>

void append_decimal(std::string& out, int64_t value) {
  char digits[decimal_room];
  out.append(digits, format_decimal(digits, value));
}

void append_share(std::string& out, double share) {
  char text[400];  // the widest double in fixed notation with two decimals fits
  char* end = nullptr;
  // The share in hundredths, formatted as an integer: 37 M fewer instructions for tarn -b -f (457
  // against 494 M, `bash bench/run_benchmarks.sh 1 instructions`) than to_chars. Below 1e8, the
  // double nearest to 100 times the share is within 1e-8 of the exact product, so unless it lies
  // near a half, its nearest whole number is the exact product rounded, which is what printf
  // prints. Near a half, to_chars decides.
  double scaled = share * 100;
  double nearest = std::nearbyint(scaled);
  if (share >= 0 && share < 1e6 && !std::signbit(share) && std::fabs(scaled - nearest) < 0.49) {
    auto hundredths = static_cast<int64_t>(nearest);
    end = format_decimal(text, hundredths / 100);
    *end++ = '.';
    *end++ = static_cast<char>('0' + hundredths / 10 % 10);
    *end++ = static_cast<char>('0' + hundredths % 10);
  } else {
    end = std::to_chars(text, text + sizeof text, share, std::chars_format::fixed, 2).ptr;
  }
  auto length = static_cast<size_t>(end - text);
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
