// The words and characters of the dumper's relocation listing, as the converter reads it and its
// filter rewrites it: the one place both take them from.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The file-format line that starts the records.
constexpr std::string_view FORMAT_WORD = "elf32-littlearm";
// A section line: "RELOCATION RECORDS FOR [NAME]:".
constexpr std::string_view SECTION_LINE_START = "RELOCATION RECORDS FOR [";
constexpr std::string_view SECTION_LINE_END = "]:";
constexpr std::string_view ABSOLUTE_TYPE = "R_ARM_ABS32";
// The sections the converter knows by name; it passes over every name holding ".debug".
constexpr std::string_view TEXT_SECTION = ".text";
constexpr std::string_view DATA_SECTION = ".data";
constexpr std::string_view RODATA_SECTION = ".rodata";
constexpr std::string_view KNOWN_SECTIONS[] = {TEXT_SECTION, DATA_SECTION, RODATA_SECTION};
constexpr std::string_view DEBUG_PIECE = ".debug";

// White space as the converter's scans see it: the tools never set a locale, so these six.
inline bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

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

// Whether a section line's name token (as read up to the next blank) names that section.
inline bool names_section(std::string_view token, std::string_view section) {
  return token.size() == section.size() + SECTION_LINE_END.size() && token.starts_with(section) &&
         token.ends_with(SECTION_LINE_END);
}
