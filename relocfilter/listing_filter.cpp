#include "listing_filter.h"

#include <cstddef>
#include <optional>

namespace {

constexpr std::string_view SECTION_LINE_START = "RELOCATION RECORDS FOR [";
constexpr std::string_view SECTION_LINE_END = "]:";
constexpr std::string_view RELATIVE_TYPE = "R_ARM_PC24";
constexpr std::string_view UNWIND_INDEX = ".ARM.exidx";
constexpr std::string_view UNWIND_INDEX_PIECE = ".ARM.exidx.";

constexpr std::string_view relative_branch_types[] = {
    "R_ARM_CALL",       "R_ARM_JUMP24",    "R_ARM_THM_CALL", "R_ARM_THM_JUMP24",
    "R_ARM_THM_JUMP11", "R_ARM_THM_JUMP8", "R_ARM_V4BX",
};

// A shorter name is padded with blanks to keep the next column where it was; none is shorter.
constexpr bool no_type_shorter_than_replacement() {
  for (std::string_view type : relative_branch_types)
    if (type.size() < RELATIVE_TYPE.size()) return false;
  return true;
}
static_assert(no_type_shorter_than_replacement());

// White space as the converter's scans see it.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

size_t skip_blanks(std::string_view text, size_t pos) {
  while (pos < text.size() && is_blank(text[pos])) ++pos;
  return pos;
}

struct TypeColumn {
  size_t start = 0;
  size_t end = 0;
};

// A record line as the dumper prints it: the offset in hexadecimal, blanks, the type token.
bool find_record_type(std::string_view line, TypeColumn& type) {
  size_t pos = skip_blanks(line, 0);
  size_t digits_start = pos;
  while (pos < line.size() && is_hex_digit(line[pos])) ++pos;
  if (pos == digits_start) return false;
  size_t digits_end = pos;
  pos = skip_blanks(line, pos);
  if (pos == digits_end) return false;
  type.start = pos;
  while (pos < line.size() && !is_blank(line[pos])) ++pos;
  type.end = pos;
  return type.end > type.start;
}

bool is_blank_line(std::string_view line) { return skip_blanks(line, 0) == line.size(); }

// The section named by a section line, "RELOCATION RECORDS FOR [NAME]:", which the dumper
// follows with " (none)" for a relocation section without records.
std::optional<std::string_view> section_line_name(std::string_view line) {
  if (!line.starts_with(SECTION_LINE_START)) return std::nullopt;
  std::string_view rest = line.substr(SECTION_LINE_START.size());
  size_t end = rest.find(SECTION_LINE_END);
  if (end == std::string_view::npos) return std::nullopt;
  return rest.substr(0, end);
}

void give_relative_type(std::string& line, const TypeColumn& type) {
  size_t length = type.end - type.start;
  std::string replacement(RELATIVE_TYPE);
  // Blanks after the last token would only add trailing white space.
  bool last_token = skip_blanks(line, type.end) == line.size();
  if (!last_token) replacement.append(length - RELATIVE_TYPE.size(), ' ');
  line.replace(type.start, length, replacement);
}

}  // namespace

bool is_relative_branch_type(std::string_view type) {
  for (std::string_view relative : relative_branch_types)
    if (type == relative) return true;
  return false;
}

bool is_left_out_section(std::string_view name) {
  return name == UNWIND_INDEX || name.starts_with(UNWIND_INDEX_PIECE);
}

void filter_listing_line(ListingPlace& place, std::string& line) {
  TypeColumn type;
  switch (place) {
    case ListingPlace::column_heading:
      place = ListingPlace::records;
      return;
    case ListingPlace::records:
      if (find_record_type(line, type)) {
        if (is_relative_branch_type(std::string_view(line).substr(type.start, type.end - type.start)))
          give_relative_type(line, type);
        return;
      }
      // Any other line ends the section and may itself start the next one.
      place = ListingPlace::outside_sections;
      break;
    case ListingPlace::left_out_heading:
      line.clear();
      place = ListingPlace::left_out_records;
      return;
    case ListingPlace::left_out_records:
    case ListingPlace::left_out_end:
      // The blank lines that close the section go with it, so that the listing reads as if the
      // section had no relocations at all.
      if (is_blank_line(line)) {
        line.clear();
        place = ListingPlace::left_out_end;
        return;
      }
      if (place == ListingPlace::left_out_records && find_record_type(line, type)) {
        line.clear();
        return;
      }
      place = ListingPlace::outside_sections;
      break;
    case ListingPlace::outside_sections:
      break;
  }
  if (!line.starts_with(SECTION_LINE_START)) return;
  std::optional<std::string_view> name = section_line_name(line);
  if (name && is_left_out_section(*name)) {
    line.clear();
    place = ListingPlace::left_out_heading;
  } else {
    place = ListingPlace::column_heading;
  }
}
