#include "elf_image.h"

#include <sys/stat.h>

#include <cstdio>

#include "formatted.h"
#include "input_file.h"
#include "little_endian.h"

namespace {

// True when [offset, offset + length) lies within the bytes that were read; 64-bit sums cannot
// wrap for 32-bit offsets and lengths.
bool within_image(const ElfImage& image, uint64_t offset, uint64_t length) {
  uint64_t read = image.bytes.size();
  return offset <= read && length <= read - offset;
}

}  // namespace

std::optional<uint16_t> read_u16(const ElfImage& image, uint64_t offset) {
  return le16_at(image_bytes(image), offset);
}

std::optional<uint32_t> read_u32(const ElfImage& image, uint64_t offset) {
  return le32_at(image_bytes(image), offset);
}

// A loaded image holds the whole ELF header, so these read 0 only for an unchecked image.
uint32_t elf_entry(const ElfImage& image) { return read_u32(image, 24).value_or(0); }
uint32_t elf_shoff(const ElfImage& image) { return read_u32(image, 32).value_or(0); }
uint16_t elf_shentsize(const ElfImage& image) { return read_u16(image, 46).value_or(0); }
uint16_t elf_shnum(const ElfImage& image) { return read_u16(image, 48).value_or(0); }
uint16_t elf_shstrndx(const ElfImage& image) { return read_u16(image, 50).value_or(0); }

std::optional<SectionHeader> find_section_header(const ElfImage& image, uint16_t index) {
  if (index >= elf_shnum(image)) return std::nullopt;
  uint64_t at = elf_shoff(image) + static_cast<uint64_t>(index) * elf_shentsize(image);
  if (!within_image(image, at, SECTION_HEADER_FIELDS)) return std::nullopt;
  SectionHeader header;
  header.sh_name = *read_u32(image, at);
  header.sh_type = *read_u32(image, at + 4);
  header.sh_flags = *read_u32(image, at + 8);
  header.sh_addr = *read_u32(image, at + 12);
  header.sh_offset = *read_u32(image, at + 16);
  header.sh_size = *read_u32(image, at + 20);
  header.sh_link = read_u32(image, at + 24).value_or(0);
  header.sh_info = read_u32(image, at + 28).value_or(0);
  return header;
}

std::optional<std::string_view> section_contents(const ElfImage& image,
                                                 const SectionHeader& section) {
  if (!within_image(image, section.sh_offset, section.sh_size)) return std::nullopt;
  return image_bytes(image).substr(section.sh_offset, section.sh_size);
}

std::optional<std::string_view> section_name(const ElfImage& image, const SectionHeader& names,
                                             uint32_t sh_name) {
  std::optional<std::string_view> table = section_contents(image, names);
  if (!table || sh_name >= table->size()) return std::nullopt;
  std::string_view rest = table->substr(sh_name);
  size_t end = rest.find('\0');
  if (end == std::string_view::npos) return std::nullopt;
  return rest.substr(0, end);
}

bool allocated_with_contents(const SectionHeader& header) {
  return (header.sh_flags & SHF_ALLOC) && header.sh_type != SHT_NULL &&
         header.sh_type != SHT_NOBITS;
}

ElfImage elf_image_from_bytes(std::string_view bytes, const std::string& path) {
  return ElfImage{FileBytes(bytes.begin(), bytes.end()), path};
}

std::vector<IndexedSection> read_sections(const ElfImage& image) {
  std::vector<IndexedSection> sections;
  std::optional<SectionHeader> names = find_section_header(image, elf_shstrndx(image));
  uint16_t shnum = elf_shnum(image);
  sections.reserve(shnum);
  for (uint16_t index = 0; index < shnum; ++index) {
    std::optional<SectionHeader> header = find_section_header(image, index);
    if (!header) continue;
    IndexedSection section;
    section.index = index;
    section.header = *header;
    if (names && header->sh_name != 0)
      section.name = std::string(section_name(image, *names, header->sh_name).value_or(""));
    if (header->sh_type != SHT_NOBITS)
      section.contents = section_contents(image, *header).value_or(std::string_view());
    sections.push_back(std::move(section));
  }
  return sections;
}

StepResult<ElfImage> load_elf_image(const char* path) {
  FILE* file = std::fopen(path, "rb");
  // A directory opens like a file here but has no bytes to read.
  struct stat st;
  if (file && fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(file);
    file = nullptr;
  }
  if (!file) return fault<ElfImage>(formatted("Cannot open elf file \"%s\" for reading\n", path));
  int seek_result = std::fseek(file, 0, SEEK_END);
  if (seek_result != 0) {
    std::fclose(file);
    return fault<ElfImage>(formatted("Cannot seek to end of file \"%s\" err = %d\n", path, seek_result));
  }
  long size = std::ftell(file);
  if (size <= 0) {
    std::fclose(file);
    // The size line comes first, on a line of its own.
    return fault<ElfImage>(formatted("fileSize=%ld\nFile \"%s\" is corrupt\n", size, path));
  }
  // No program for a handset comes near the bound; a larger file is memory this run will not
  // take. The message's field is an int, so a larger size shows as its low 32 bits.
  if (static_cast<uint64_t>(size) > MAX_INPUT_BYTES) {
    std::fclose(file);
    return fault<ElfImage>(formatted("Cannot allocate memory size = %d\n", static_cast<int>(size)));
  }
  std::fseek(file, 0, SEEK_SET);
  // A short read is no fault: the image holds what the read delivered.
  StreamBytes read = read_stream(file, static_cast<uint64_t>(size), static_cast<uint64_t>(size));
  std::fclose(file);
  return {ElfImage{std::move(read.bytes), path}, ""};
}
