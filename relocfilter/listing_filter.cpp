#include "listing_filter.h"

#include <cstddef>
#include <optional>

#include "listing_vocabulary.h"

namespace {

constexpr std::string_view RELATIVE_TYPE = "R_ARM_PC24";
constexpr std::string_view ABSOLUTE_ALIAS = "R_ARM_TARGET1";
constexpr std::string_view MOVED_TO = TEXT_SECTION;
constexpr std::string_view UNWIND_INDEX = ".ARM.exidx";
constexpr std::string_view UNWIND_INDEX_PIECE = ".ARM.exidx.";

constexpr std::string_view relative_branch_types[] = {
    "R_ARM_CALL",       "R_ARM_JUMP24",    "R_ARM_THM_CALL", "R_ARM_THM_JUMP24",
    "R_ARM_THM_JUMP11", "R_ARM_THM_JUMP8", "R_ARM_V4BX",     "R_ARM_PREL31",
};

// A shorter name is padded with blanks to keep the next column where it was; none is shorter.
constexpr bool no_type_shorter_than_replacement() {
  for (std::string_view type : relative_branch_types)
    if (type.size() < RELATIVE_TYPE.size()) return false;
  return true;
}
static_assert(no_type_shorter_than_replacement());
static_assert(ABSOLUTE_ALIAS.size() >= ABSOLUTE_TYPE.size());

size_t skip_blanks(std::string_view text, size_t pos) {
  while (pos < text.size() && is_blank(text[pos])) ++pos;
  return pos;
}

struct TypeColumn {
  size_t start = 0;
  size_t end = 0;
  size_t offset_start = 0;  // the offset's digits
  size_t offset_end = 0;
};

// A record line as the dumper prints it: the offset in hexadecimal, blanks, the type token.
bool find_record_type(std::string_view line, TypeColumn& type) {
  size_t pos = skip_blanks(line, 0);
  size_t digits_start = pos;
  while (pos < line.size() && is_hex_digit(line[pos])) ++pos;
  if (pos == digits_start) return false;
  size_t digits_end = pos;
  type.offset_start = digits_start;
  type.offset_end = digits_end;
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

// Replaces the type token with a name no longer than it.
void give_type(std::string& line, const TypeColumn& type, std::string_view name) {
  size_t length = type.end - type.start;
  std::string replacement(name);
  // Blanks after the last token would only add trailing white space.
  bool last_token = skip_blanks(line, type.end) == line.size();
  if (!last_token) replacement.append(length - name.size(), ' ');
  line.replace(type.start, length, replacement);
}

std::string_view type_of(std::string_view line, const TypeColumn& type) {
  return line.substr(type.start, type.end - type.start);
}

void rewrite_record(std::string& line, const TypeColumn& type) {
  std::string_view name = type_of(line, type);
  if (is_relative_branch_type(name)) give_type(line, type, RELATIVE_TYPE);
  else if (is_absolute_alias_type(name)) give_type(line, type, ABSOLUTE_TYPE);
}

// The offset column's value (its last 8 digits: the converter reads no more), plus `moved_by`,
// written back in as many digits as it had, at least 8.
void move_offset(std::string& line, const TypeColumn& type, uint32_t moved_by) {
  std::string_view digits = std::string_view(line).substr(type.offset_start, type.offset_end - type.offset_start);
  uint32_t value = *hex_value(digits.substr(digits.size() > 8 ? digits.size() - 8 : 0)) + moved_by;
  static constexpr char hex[] = "0123456789abcdef";
  std::string moved(digits.size() > 8 ? digits.size() : 8, '0');
  for (size_t i = 0; i < 8; ++i) moved[moved.size() - 1 - i] = hex[(value >> (4 * i)) & 0xf];
  line.replace(type.offset_start, digits.size(), moved);
}

bool is_known_section(std::string_view name) {
  for (std::string_view known : KNOWN_SECTIONS)
    if (name == known) return true;
  return name.find(DEBUG_PIECE) != std::string_view::npos;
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

bool is_absolute_alias_type(std::string_view type) { return type == ABSOLUTE_ALIAS; }

bool needs_section_headers(std::string_view line) {
  std::optional<std::string_view> name = section_line_name(line);
  return name && !is_known_section(*name) && !is_left_out_section(*name);
}

void filter_listing_line(FilterState& state, std::string& line, const SectionHeaders& headers) {
  ListingPlace& place = state.place;
  TypeColumn type;
  switch (place) {
    case ListingPlace::column_heading:
      place = ListingPlace::records;
      return;
    case ListingPlace::records:
      if (find_record_type(line, type)) {
        // The dumper's offsets are 8 digits and stay so: the type column stands where it was.
        if (state.moved_by) {
          move_offset(line, type, *state.moved_by);
          find_record_type(line, type);
        }
        rewrite_record(line, type);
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
  state.moved_by.reset();
  if (name && is_left_out_section(*name)) {
    line.clear();
    place = ListingPlace::left_out_heading;
    return;
  }
  place = ListingPlace::column_heading;
  if (name && needs_section_headers(line)) {
    state.moved_by = offset_from_text(headers, *name);
    if (state.moved_by) line.replace(SECTION_LINE_START.size(), name->size(), MOVED_TO);
  }
}
