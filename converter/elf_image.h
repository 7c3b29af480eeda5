// The ELF executable in memory, and bounds-checked access to the few ELF32 fields the converter
// uses. Every field, header, name and section is read through these helpers, so nothing is read
// outside the bytes that the file delivered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Frees a block that holds a file's bytes.
struct FreeBlock {
  void operator()(unsigned char* block) const;
};

// The whole input file in one block, allocated with the file's size; only the first bytes_read
// bytes hold data.
struct ElfImage {
  std::unique_ptr<unsigned char[], FreeBlock> bytes;
  long bytes_read = 0;
  std::string path;  // for messages
};

constexpr uint32_t SHT_PROGBITS = 1;
constexpr uint32_t SHF_ALLOC = 0x2;
constexpr long ELF_HEADER_SIZE = 52;
// The section header fields that are read end at this offset.
constexpr uint32_t SECTION_HEADER_FIELDS = 24;

struct SectionHeader {
  uint32_t sh_name = 0;
  uint32_t sh_type = 0;
  uint32_t sh_flags = 0;
  uint32_t sh_addr = 0;
  uint32_t sh_offset = 0;
  uint32_t sh_size = 0;
};

// Little-endian fields at an offset of the image; nothing when they lie outside what was read.
std::optional<uint16_t> read_u16(const ElfImage& image, uint64_t offset);
std::optional<uint32_t> read_u32(const ElfImage& image, uint64_t offset);

// The ELF header fields; the image is at least ELF_HEADER_SIZE bytes once loaded.
uint32_t elf_entry(const ElfImage& image);
uint32_t elf_shoff(const ElfImage& image);
uint16_t elf_shentsize(const ElfImage& image);
uint16_t elf_shnum(const ElfImage& image);
uint16_t elf_shstrndx(const ElfImage& image);

// The section header at e_shoff + index * e_shentsize, when index is below e_shnum and its fields
// lie within the image; nothing otherwise.
std::optional<SectionHeader> find_section_header(const ElfImage& image, uint16_t index);

// The NUL-terminated name at sh_name within the section-name table, when both the table and the
// whole name lie within the image and the name ends inside the table.
std::optional<std::string_view> section_name(const ElfImage& image, const SectionHeader& names,
                                             uint32_t sh_name);

// The sh_size bytes at sh_offset, when they lie within the image.
std::optional<std::string_view> section_contents(const ElfImage& image,
                                                 const SectionHeader& section);

// An image holding a copy of the given bytes, all of them counted as read; not yet checked.
ElfImage elf_image_from_bytes(std::string_view bytes, const std::string& path);

// A section of a checked image, as the module writer uses it.
struct ElfSection {
  SectionHeader header;
  std::string_view name;  // empty when sh_name is 0
  bool copied = false;    // allocated and with contents: copied into the module
  std::string_view contents;  // the sh_size bytes of a copied section
};

// What the check of an image finds: the message that refuses it, or the entry point and every
// section in header order, with the names and the contents of copied sections known to lie
// within the image.
struct CheckedElf {
  std::string error;  // empty when the image passed
  uint32_t entry = 0;
  std::vector<ElfSection> sections;
};

// Checks the layout of a loaded image: the header's size, the section-header offset, the table,
// the name table, every name and the contents of every section that is copied. The image must
// outlive the result, whose names and contents lie within it.
CheckedElf check_elf_image(const ElfImage& image);

// Reads the named file whole; ends the process through fail when it cannot. The caller checks
// the image.
ElfImage load_elf_image(const char* path);
