#include "relocation_listing.h"

#include <array>
#include <cstring>
#include <optional>

namespace {

// White space as the scans see it: the tool never sets a locale, so these six characters.
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The value of every hexadecimal digit; 16 for any other byte.
constexpr std::array<uint8_t, 256> HEX_VALUES = [] {
  std::array<uint8_t, 256> values{};
  for (uint8_t& value : values) value = 16;
  for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) values[c] = static_cast<uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) values[c] = static_cast<uint8_t>(c - 'A' + 10);
  return values;
}();

// The character at `at`, NUL past the end: the scans read a line as C text, so a NUL byte and
// the end of the line both end it.
char char_at(std::string_view text, size_t at) { return at < text.size() ? text[at] : '\0'; }

size_t skip_blanks(std::string_view text, size_t at) {
  while (is_blank(char_at(text, at))) ++at;
  return at;
}

// The run of non-blank characters at `at`, after skipping white space.
std::string_view token_at(std::string_view text, size_t at) {
  at = skip_blanks(text, at);
  size_t end = at;
  for (char c = char_at(text, end); c != '\0' && !is_blank(c); c = char_at(text, ++end)) {
  }
  return text.substr(at, end - at);
}

// The bracketed name token of a section line, as "RELOCATION RECORDS FOR [%s" reads it: the words
// must match from the first character, each blank between them matching any run of white space,
// even none.
std::optional<std::string_view> section_name_token(std::string_view line) {
  constexpr std::string_view words = "RELOCATION RECORDS FOR [";
  size_t at = 0;
  for (char w : words) {
    if (w == ' ') {
      at = skip_blanks(line, at);
    } else if (char_at(line, at) == w) {
      ++at;
    } else {
      return std::nullopt;
    }
  }
  std::string_view token = token_at(line, at);
  if (token.empty()) return std::nullopt;
  return token;
}

// The next line of the listing from `next` on, its line end included; false after the last.
bool take_line(std::string_view listing, size_t& next, std::string_view& line) {
  if (next >= listing.size()) return false;
  const char* from = listing.data() + next;
  const void* newline = std::memchr(from, '\n', listing.size() - next);
  size_t length = newline ? static_cast<size_t>(static_cast<const char*>(newline) - from) + 1
                          : listing.size() - next;
  line = listing.substr(next, length);
  next += length;
  return true;
}

// The line as C text: up to its first NUL byte.
std::string_view text_of(std::string_view line) { return line.substr(0, line.find('\0')); }

}  // namespace

bool scan_record(std::string_view line, uint32_t& offset, std::string_view& type) {
  size_t at = skip_blanks(line, 0);
  size_t start = at;  // the number's 8 characters count from here
  bool negative = false;
  if (char_at(line, at) == '+' || char_at(line, at) == '-') {
    negative = char_at(line, at) == '-';
    ++at;
  }
  // A "0x" prefix counts as a number even when no digit follows it.
  bool prefix = char_at(line, at) == '0' && (char_at(line, at + 1) | 0x20) == 'x';
  if (prefix) at += 2;
  uint32_t value = 0;
  size_t digits = 0;
  for (; at - start < 8; ++at, ++digits) {
    uint8_t digit = HEX_VALUES[static_cast<unsigned char>(char_at(line, at))];
    if (digit >= 16) break;
    value = value << 4 | digit;
  }
  if (digits == 0 && !prefix) return false;
  type = token_at(line, at);
  if (type.empty()) return false;
  offset = negative ? 0u - value : value;
  return true;
}

ListingResult parse_relocation_listing(std::string_view listing) {
  ListingResult result;
  ListingState state = ListingState::before_format;
  uint32_t section_flag = 0;
  size_t next = 0;
  std::string_view line;
  while (take_line(listing, next, line)) {
    switch (state) {
      case ListingState::before_format:
        if (text_of(line).find("elf32-littlearm") != std::string_view::npos)
          state = ListingState::between_sections;
        break;

      case ListingState::between_sections: {
        std::string_view text = text_of(line);
        if (text.find("RELOCATION RECORDS FOR") == std::string_view::npos) break;
        std::optional<std::string_view> name = section_name_token(text);
        if (!name) {
          result.fault = ListingFault::unparsable_section_line;
          result.detail = std::string(line);
          return result;
        }
        if (*name == ".text]:") section_flag = TEXT_FLAG;
        else if (*name == ".data]:") section_flag = DATA_FLAG;
        else if (*name == ".rodata]:") section_flag = RODATA_FLAG;
        else if (name->find(".debug") != std::string_view::npos) break;
        else {
          result.fault = ListingFault::unknown_section;
          result.detail = std::string(*name);
          return result;
        }
        // The dumper's column heading follows; it is skipped unseen.
        take_line(listing, next, line);
        state = ListingState::in_records;
        break;
      }

      case ListingState::in_records: {
        uint32_t offset = 0;
        std::string_view type;
        if (!scan_record(line, offset, type)) {
          state = ListingState::between_sections;
          break;
        }
        if (type == "R_ARM_ABS32") {
          // Larger offsets would run into the section flags.
          if (offset >= RODATA_FLAG) {
            result.fault = ListingFault::offset_too_large;
            result.detail = std::string(line);
            result.offset = offset;
            return result;
          }
          result.table.words.push_back(section_flag | offset);
        } else if (type != "R_ARM_PC24" && type != "R_ARM_PLT32") {
          result.fault = ListingFault::unknown_type;
          result.detail = std::string(type);
          return result;
        }
        break;
      }
    }
  }
  if (state == ListingState::before_format) result.fault = ListingFault::no_format_line;
  return result;
}
