#include "section_headers.h"

#include <cstddef>

#include "listing_vocabulary.h"

namespace {

std::vector<std::string_view> tokens_of(std::string_view line) {
  std::vector<std::string_view> tokens;
  size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && is_blank(line[pos])) ++pos;
    size_t start = pos;
    while (pos < line.size() && !is_blank(line[pos])) ++pos;
    if (pos > start) tokens.push_back(line.substr(start, pos - start));
  }
  return tokens;
}

bool is_index(std::string_view token) {
  return !token.empty() && token.find_first_not_of("0123456789") == std::string_view::npos;
}

// A flag list such as "CONTENTS, ALLOC, LOAD, DATA" holds the flag as a word of its own.
bool has_flag(std::string_view flags, std::string_view flag) {
  for (std::string_view token : tokens_of(flags)) {
    if (token.ends_with(',')) token.remove_suffix(1);
    if (token == flag) return true;
  }
  return false;
}

// A section line: index, name, size, VMA, LMA, file offset, alignment ("2**2"), then, in the
// wide layout, the flags.
bool is_section_line(const std::vector<std::string_view>& tokens) {
  return tokens.size() >= 7 && is_index(tokens[0]) && hex_value(tokens[2]) &&
         hex_value(tokens[3]) && tokens[6].starts_with("2**");
}

}  // namespace

SectionHeaders read_section_headers(std::string_view dumper_output) {
  SectionHeaders headers;
  bool in_table = false;
  // The last section's flags come on the next line.
  bool flags_next = false;
  size_t pos = 0;
  while (pos < dumper_output.size()) {
    size_t end = dumper_output.find('\n', pos);
    if (end == std::string_view::npos) end = dumper_output.size();
    std::string_view line = dumper_output.substr(pos, end - pos);
    pos = end + 1;

    if (!in_table) {
      if (line.starts_with("Sections:")) in_table = true;
      else if (has_flag(line, "EXEC_P")) headers.linked = true;
      continue;
    }
    // The table ends where the relocation records or the next file begin.
    if (line.starts_with("RELOCATION RECORDS FOR") || line.find("file format") != std::string_view::npos)
      break;
    std::vector<std::string_view> tokens = tokens_of(line);
    if (is_section_line(tokens)) {
      flags_next = tokens.size() == 7;
      headers.sections.push_back({std::string(tokens[1]), *hex_value(tokens[3]), has_flag(line, "ALLOC")});
    } else if (flags_next) {
      headers.sections.back().allocated = has_flag(line, "ALLOC");
      flags_next = false;
    }
  }
  return headers;
}

std::optional<uint32_t> offset_from_text(const SectionHeaders& headers, std::string_view name) {
  if (!headers.linked) return std::nullopt;
  const SectionAddress* text = nullptr;
  const SectionAddress* section = nullptr;
  for (const SectionAddress& s : headers.sections) {
    if (!text && s.name == ".text") text = &s;
    if (!section && s.name == name) section = &s;
  }
  if (!text || !section || !text->allocated || !section->allocated) return std::nullopt;
  return section->address - text->address;
}
