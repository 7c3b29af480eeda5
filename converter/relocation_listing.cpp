#include "relocation_listing.h"

#include <array>
#include <cstring>
#include <optional>

#include "listing_vocabulary.h"

namespace {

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

// How the record scan sees each byte: a hexadecimal digit's value, or one of these classes. A
// record line is scanned without its line end, so '\n' is only white space here. A table rather
// than comparisons: 8.5 M instructions fewer (42 a record line) for zelkpack on the
// 200,000-record benchmark ELF (callgrind, stand-in dumper).
constexpr uint8_t BLANK = 16;
constexpr uint8_t TEXT_END = 17;  // NUL: the line's text is over
constexpr uint8_t OTHER = 18;

constexpr std::array<uint8_t, 256> CHAR_CLASSES = [] {
  std::array<uint8_t, 256> classes{};
  for (uint8_t& c : classes) c = OTHER;
  for (int c = '0'; c <= '9'; ++c) classes[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) classes[c] = static_cast<uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) classes[c] = static_cast<uint8_t>(c - 'A' + 10);
  for (int c : {' ', '\t', '\n', '\v', '\f', '\r'}) classes[c] = BLANK;
  classes[0] = TEXT_END;
  return classes;
}();

uint8_t class_of(char c) { return CHAR_CLASSES[static_cast<unsigned char>(c)]; }

// True for the bytes that end a token: white space and NUL.
bool ends_token(char c) { return class_of(c) == BLANK || class_of(c) == TEXT_END; }

struct RecordScan {
  bool found = false;
  uint32_t offset = 0;
  std::string_view type;
  bool abs32 = false;  // the type is R_ARM_ABS32
};

// Reads the record line [at, end), which holds no line end, as the scan "%8x %s" reads it (see
// scan_record). Inlined into the listing's loop: 34 instructions a record line fewer.
[[gnu::always_inline]] inline RecordScan scan_record_line(const char* at, const char* end) {
  RecordScan scan;
  while (at < end && class_of(*at) == BLANK) ++at;
  // The number's 8 characters count from its sign or first digit.
  const char* number_end = end - at > 8 ? at + 8 : end;
  bool negative = at < end && *at == '-';
  if (negative || (at < end && *at == '+')) ++at;
  // A "0x" prefix counts as a number even when no digit follows it.
  bool prefix = end - at >= 2 && at[0] == '0' && (at[1] | 0x20) == 'x';
  if (prefix) at += 2;
  const char* first_digit = at;
  uint32_t value = 0;
  for (uint8_t digit; at < number_end && (digit = class_of(*at)) < 16; ++at)
    value = value << 4 | digit;
  if (at == first_digit && !prefix) return scan;

  while (at < end && class_of(*at) == BLANK) ++at;
  if (at == end || *at == '\0') return scan;
  // Nearly every type is R_ARM_ABS32: its characters are compared in place, which also finds
  // where its token ends: 92 instructions a record line fewer than finding the end first.
  constexpr std::string_view abs32 = ABSOLUTE_TYPE;
  ptrdiff_t left = end - at, size = static_cast<ptrdiff_t>(abs32.size());
  scan.abs32 = left >= size && std::memcmp(at, abs32.data(), abs32.size()) == 0 &&
               (left == size || ends_token(at[size]));
  const char* type_end = scan.abs32 ? at + size : at;
  while (!scan.abs32 && type_end < end && !ends_token(*type_end)) ++type_end;
  scan.found = true;
  scan.offset = negative ? 0u - value : value;
  scan.type = std::string_view(at, static_cast<size_t>(type_end - at));
  return scan;
}

// The bracketed name token of a section line, as "RELOCATION RECORDS FOR [%s" reads it: the words
// must match from the first character, each blank between them matching any run of white space,
// even none.
std::optional<std::string_view> section_name_token(std::string_view line) {
  size_t at = 0;
  for (char w : SECTION_LINE_START) {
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

// The line from `next` on, its line end included, and moves `next` past it.
std::string_view take_line(std::string_view listing, size_t& next) {
  if (next >= listing.size()) return {};
  const char* from = listing.data() + next;
  const void* newline = std::memchr(from, '\n', listing.size() - next);
  size_t length = newline ? static_cast<size_t>(static_cast<const char*>(newline) - from) + 1
                          : listing.size() - next;
  std::string_view line = listing.substr(next, length);
  next += length;
  return line;
}

// The flag of a section the converter knows by name, from a section line's name token. Kept out
// of the listing's loop: inlined there, it cost 2 instructions on every record line (callgrind).
[[gnu::noinline]] std::optional<uint32_t> section_flag_of(std::string_view token) {
  if (names_section(token, TEXT_SECTION)) return TEXT_FLAG;
  if (names_section(token, DATA_SECTION)) return DATA_FLAG;
  if (names_section(token, RODATA_SECTION)) return RODATA_FLAG;
  return std::nullopt;
}

// The line as C text: up to its first NUL byte.
std::string_view text_of(std::string_view line) { return line.substr(0, line.find('\0')); }

}  // namespace

bool scan_record(std::string_view line, uint32_t& offset, std::string_view& type) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  RecordScan scan = scan_record_line(line.data(), line.data() + line.size());
  offset = scan.offset;
  type = scan.type;
  return scan.found;
}

ListingResult parse_relocation_listing(std::string_view listing) {
  ListingResult result;
  ListingState state = ListingState::before_format;
  uint32_t section_flag = 0;
  size_t next = 0;
  // Room for a record of every 27 bytes, as the dumper's record lines are longer: growing the
  // table instead cost 0.6 ms of page faults for 200,000 records on a 2-core machine.
  result.table.words.reserve(listing.size() / 27);
  while (next < listing.size()) {
    if (state == ListingState::in_records) {
      // The line end is found first, and the record is scanned within the line.
      size_t line_start = next;
      const char* from = listing.data() + line_start;
      const void* newline = std::memchr(from, '\n', listing.size() - line_start);
      const char* line_end =
          newline ? static_cast<const char*>(newline) : listing.data() + listing.size();
      RecordScan scan = scan_record_line(from, line_end);
      next = static_cast<size_t>(line_end - listing.data()) + (newline ? 1 : 0);
      if (!scan.found) {
        state = ListingState::between_sections;
      } else if (scan.abs32) {
        // Larger offsets would run into the section flags.
        if (scan.offset >= RODATA_FLAG) {
          result.fault = ListingFault::offset_too_large;
          result.detail = std::string(listing.substr(line_start, next - line_start));
          result.offset = scan.offset;
          return result;
        }
        result.table.words.push_back(section_flag | scan.offset);
      } else if (scan.type != "R_ARM_PC24" && scan.type != "R_ARM_PLT32") {
        result.fault = ListingFault::unknown_type;
        result.detail = std::string(scan.type);
        return result;
      }
      continue;
    }

    std::string_view line = take_line(listing, next);
    std::string_view text = text_of(line);
    if (state == ListingState::before_format) {
      if (text.find(FORMAT_WORD) != std::string_view::npos)
        state = ListingState::between_sections;
      continue;
    }
    if (text.find("RELOCATION RECORDS FOR") == std::string_view::npos) continue;
    std::optional<std::string_view> name = section_name_token(text);
    if (!name) {
      result.fault = ListingFault::unparsable_section_line;
      result.detail = std::string(line);
      return result;
    }
    std::optional<uint32_t> flag = section_flag_of(*name);
    if (flag) section_flag = *flag;
    else if (name->find(DEBUG_PIECE) != std::string_view::npos) continue;
    else {
      result.fault = ListingFault::unknown_section;
      result.detail = std::string(*name);
      return result;
    }
    // The dumper's column heading follows; it is skipped unseen.
    take_line(listing, next);
    state = ListingState::in_records;
  }
  if (state == ListingState::before_format) result.fault = ListingFault::no_format_line;
  return result;
}
