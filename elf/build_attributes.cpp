/*
 * Finds the Tag_CPU_arch value in an ELF file's ARM build attributes and names it for messages.
 * elf_cpu_arch picks the attributes section. cpu_arch_of_section walks its subsections and keeps
 * only the "aeabi" vendor's file-wide sub-subsections. cpu_arch_in then scans their bodies with a
 * Cursor, choosing each value's type with takes_string. Every length is checked against the bytes
 * left before a slice is taken, so a damaged section gives nothing.
 */
#include "build_attributes.h"

#include <iterator>
#include <string_view>

namespace {

constexpr uint32_t SHT_ARM_ATTRIBUTES = 0x70000003;
constexpr uint32_t TAG_FILE = 1;
constexpr uint32_t TAG_CPU_RAW_NAME = 4;
constexpr uint32_t TAG_CPU_NAME = 5;
constexpr uint32_t TAG_CPU_ARCH = 6;
constexpr uint32_t TAG_COMPATIBILITY = 32;
constexpr uint32_t TAG_ALSO_COMPATIBLE_WITH = 65;
constexpr uint32_t TAG_CONFORMANCE = 67;

// A cursor over the bytes of one piece of the section; every read fails past its end.
struct Cursor {
  std::string_view bytes;
  size_t at = 0;
};

// Decodes at most five 7-bit groups, enough for 32 bits. Running out of bytes, a sixth group or a
// value above UINT32_MAX gives nothing. For example, bytes 0x86 0x01 give 6 + (1 << 7) = 134.
std::optional<uint32_t> read_uleb128(Cursor& cursor) {
  uint64_t value = 0;
  for (int shift = 0; shift < 35; shift += 7) {
    if (cursor.at >= cursor.bytes.size()) return std::nullopt;
    unsigned char byte = static_cast<unsigned char>(cursor.bytes[cursor.at++]);
    value |= uint64_t(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return value > UINT32_MAX ? std::nullopt : std::optional<uint32_t>(value);
  }
  return std::nullopt;
}

// Moves just past the next NUL, and fails without moving when the piece has none.
bool skip_string(Cursor& cursor) {
  size_t end = cursor.bytes.find('\0', cursor.at);
  if (end == std::string_view::npos) return false;
  cursor.at = end + 1;
  return true;
}

// Tags below 32 have their own value types; from 32 on, odd tags take a string and even ones a
// number.
bool takes_string(uint32_t tag) {
  // Tag_compatibility is absent here because its value is a number followed by a string, which
  // cpu_arch_in reads itself.
  if (tag == TAG_CPU_RAW_NAME || tag == TAG_CPU_NAME || tag == TAG_ALSO_COMPATIBLE_WITH ||
      tag == TAG_CONFORMANCE)
    return true;
  return tag > TAG_COMPATIBILITY && tag % 2 == 1;
}

// Tag_CPU_arch among the attributes of a file-wide subsection's body.
std::optional<uint32_t> cpu_arch_in(Cursor cursor) {
  // The cursor is a copy, so scanning never moves the caller's. A value that cannot be read ends
  // the search with nothing, since the tags after it can no longer be found.
  while (cursor.at < cursor.bytes.size()) {
    std::optional<uint32_t> tag = read_uleb128(cursor);
    if (!tag) return std::nullopt;
    if (*tag == TAG_CPU_ARCH) return read_uleb128(cursor);
    bool read = *tag == TAG_COMPATIBILITY ? read_uleb128(cursor) && skip_string(cursor)
                : takes_string(*tag)      ? skip_string(cursor)
                                          : read_uleb128(cursor).has_value();
    if (!read) return std::nullopt;
  }
  return std::nullopt;
}

// The section holds 'A', then subsections (length, vendor name, sub-subsections), each
// sub-subsection a tag, a length and attributes. The lengths count from their own start.
std::optional<uint32_t> cpu_arch_of_section(const ElfImage& elf, const SectionHeader& header) {
  std::optional<std::string_view> contents = section_contents(elf, header);
  if (!contents || contents->empty() || (*contents)[0] != 'A') return std::nullopt;
  uint64_t at = 1;
  while (at < contents->size()) {
    std::optional<uint32_t> length = read_u32(elf, uint64_t(header.sh_offset) + at);
    // A length under 4 cannot cover its own field, and one past the bytes left would run off the
    // section; either ends the whole section's search.
    if (!length || *length < 4 || *length > contents->size() - at) return std::nullopt;
    std::string_view subsection = contents->substr(at + 4, *length - 4);
    at += *length;
    size_t name_end = subsection.find('\0');
    // Other vendors' subsections are skipped whole, since at already points past them.
    if (name_end == std::string_view::npos || subsection.substr(0, name_end) != "aeabi") continue;
    uint64_t inner = name_end + 1;
    // This is the file offset where the subsection's bytes begin. Because at has moved past the
    // subsection, at - length is its start, and 4 skips the length field. With sh_offset 0x1000,
    // at 1 and length 0x20, at becomes 0x21 and this gives 0x1005.
    uint64_t inner_offset = uint64_t(header.sh_offset) + (at - *length) + 4;
    // Each sub-subsection is a tag byte and a 4-byte size counted from the tag, hence the 5. Fewer
    // than 5 trailing bytes are ignored.
    while (inner + 5 <= subsection.size()) {
      uint32_t tag = static_cast<unsigned char>(subsection[inner]);
      std::optional<uint32_t> size = read_u32(elf, inner_offset + inner + 1);
      if (!size || *size < 5 || *size > subsection.size() - inner) return std::nullopt;
      // Only file-wide sub-subsections are searched. One without Tag_CPU_arch lets the walk go on
      // to the next.
      if (tag == TAG_FILE)
        if (std::optional<uint32_t> arch = cpu_arch_in({subsection.substr(inner + 5, *size - 5)})) return arch;
      inner += *size;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint32_t> elf_cpu_arch(const ElfImage& elf) {
  // Only the first attributes section is read, and its answer is final, even when it is nothing.
  for (uint16_t index = 0; index < elf_shnum(elf); ++index) {
    std::optional<SectionHeader> header = find_section_header(elf, index);
    if (header && header->sh_type == SHT_ARM_ATTRIBUTES) return cpu_arch_of_section(elf, *header);
  }
  return std::nullopt;
}

const char* cpu_arch_name(uint32_t cpu_arch) {
  static constexpr const char* NAMES[] = {"pre-ARMv4", "ARMv4",   "ARMv4T",   "ARMv5T",  "ARMv5TE",
                                          "ARMv5TEJ",  "ARMv6",   "ARMv6KZ",  "ARMv6T2", "ARMv6K",
                                          "ARMv7",     "ARMv6-M", "ARMv6S-M", "ARMv7E-M", "ARMv8"};
  // Values past the table's end get a general name rather than being refused.
  return cpu_arch < std::size(NAMES) ? NAMES[cpu_arch] : "a later architecture";
}
