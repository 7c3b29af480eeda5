// The characters of the dumper's output as the filter reads them: white space as the converter's
// scans see it, and hexadecimal digits.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

inline bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The value of up to 8 hexadecimal digits; nothing for any other token.
inline std::optional<uint32_t> hex_value(std::string_view token) {
  if (token.empty() || token.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : token) {
    if (!is_hex_digit(c)) return std::nullopt;
    value = value << 4 | uint32_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return value;
}
