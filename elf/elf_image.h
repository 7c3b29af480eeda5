// The ELF executable in memory, and bounds-checked access to its ELF32 fields. Every field,
// header, name and section is read through these helpers, so nothing is read outside the bytes
// that the file delivered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input_file.h"
#include "step_result.h"

// The whole input file as one read delivered it. Sections and names are used in place as views
// of these bytes, which a move of the image leaves where they are.
struct ElfImage {
  FileBytes bytes;
  std::string path;  // for messages
};

inline std::string_view image_bytes(const ElfImage& image) { return {image.bytes.data(), image.bytes.size()}; }
// The count of bytes read, as the messages give it.
inline long bytes_read(const ElfImage& image) { return static_cast<long>(image.bytes.size()); }

constexpr uint32_t SHT_NULL = 0;
constexpr uint32_t SHT_PROGBITS = 1;
constexpr uint32_t SHT_SYMTAB = 2;
constexpr uint32_t SHT_RELA = 4;
constexpr uint32_t SHT_NOBITS = 8;
constexpr uint32_t SHT_REL = 9;
constexpr uint32_t SHF_ALLOC = 0x2;
constexpr uint32_t SHF_EXECINSTR = 0x4;
constexpr long ELF_HEADER_SIZE = 52;
// A section header must hold at least the fields up to sh_size; sh_link and sh_info, which
// follow, read as 0 where a damaged file cuts them off.
constexpr uint32_t SECTION_HEADER_FIELDS = 24;

struct SectionHeader {
  uint32_t sh_name = 0;
  uint32_t sh_type = 0;
  uint32_t sh_flags = 0;
  uint32_t sh_addr = 0;
  uint32_t sh_offset = 0;
  uint32_t sh_size = 0;
  uint32_t sh_link = 0;  // a symbol table's string table; a relocation section's symbol table
  uint32_t sh_info = 0;  // a relocation section's target section
};

// One section of the file, with its header index and name.
struct IndexedSection {
  uint16_t index = 0;
  std::string name;  // empty when sh_name is 0 or the name cannot be read
  SectionHeader header;
  std::string_view contents;  // the bytes in the file; empty for SHT_NOBITS or when they lie outside
};

// Little-endian fields at an offset of the image; nothing when they lie outside what was read.
std::optional<uint16_t> read_u16(const ElfImage& image, uint64_t offset);
std::optional<uint32_t> read_u32(const ElfImage& image, uint64_t offset);

// The ELF header fields; the image is at least ELF_HEADER_SIZE bytes once checked.
uint32_t elf_entry(const ElfImage& image);
uint32_t elf_shoff(const ElfImage& image);
uint16_t elf_shentsize(const ElfImage& image);
uint16_t elf_shnum(const ElfImage& image);
uint16_t elf_shstrndx(const ElfImage& image);

// The section header at e_shoff + index * e_shentsize, when index is below e_shnum and its fields
// up to sh_size lie within the image; nothing otherwise.
std::optional<SectionHeader> find_section_header(const ElfImage& image, uint16_t index);

// The NUL-terminated name at sh_name within the section-name table, when both the table and the
// whole name lie within the image and the name ends inside the table.
std::optional<std::string_view> section_name(const ElfImage& image, const SectionHeader& names,
                                             uint32_t sh_name);

// The sh_size bytes at sh_offset, when they lie within the image.
std::optional<std::string_view> section_contents(const ElfImage& image,
                                                 const SectionHeader& section);

// Allocated with contents in the file: the program's memory holds these bytes at the section's
// address, whatever the section's type.
bool allocated_with_contents(const SectionHeader& header);

// Every section whose header lies within the image, in header order, named where its name can
// be read. Reads nothing outside the image and refuses nothing.
std::vector<IndexedSection> read_sections(const ElfImage& image);

// An image holding a copy of the given bytes, all of them counted as read; not yet checked.
ElfImage elf_image_from_bytes(std::string_view bytes, const std::string& path);

// Reads the named file whole, or gives the message that says why it cannot: "Cannot open elf
// file ...", a failed seek, a size of 0 or less, or a size past MAX_INPUT_BYTES, refused as memory
// that cannot be had. The caller checks the image.
StepResult<ElfImage> load_elf_image(const char* path);
