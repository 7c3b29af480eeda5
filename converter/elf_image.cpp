#include "elf_image.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formatted.h"

namespace {

// True when [offset, offset + length) lies within the bytes that were read; 64-bit sums cannot
// wrap for 32-bit offsets and lengths.
bool within_image(const ElfImage& image, uint64_t offset, uint64_t length) {
  uint64_t read = image.bytes_read > 0 ? static_cast<uint64_t>(image.bytes_read) : 0;
  return offset <= read && length <= read - offset;
}

constexpr size_t HUGE_PAGE = size_t{2} << 20;

// A block for the bytes of a file, or none when memory runs out. Page faults are dear here: a
// block of 2 MB or more is aligned to 2 MB and asks for huge pages where the file fills them
// whole, which took zelkpack on the 2.4 MB benchmark ELF from 11.2 to 10.2 ms of task clock
// (stand-in dumper, perf stat -r 50). The tail that fills no huge page whole is left to small
// pages rather than zeroing a whole huge page for it.
std::unique_ptr<unsigned char[], FreeBlock> new_block(size_t size) {
  if (size < HUGE_PAGE)
    return std::unique_ptr<unsigned char[], FreeBlock>(
        static_cast<unsigned char*>(std::malloc(size > 0 ? size : 1)));
  void* block = std::aligned_alloc(HUGE_PAGE, (size + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE);
  if (block) madvise(block, size / HUGE_PAGE * HUGE_PAGE, MADV_HUGEPAGE);
  return std::unique_ptr<unsigned char[], FreeBlock>(static_cast<unsigned char*>(block));
}

CheckedElf refused(std::string message) {
  CheckedElf checked;
  checked.error = std::move(message);
  return checked;
}

}  // namespace

void FreeBlock::operator()(unsigned char* block) const { std::free(block); }

std::optional<uint16_t> read_u16(const ElfImage& image, uint64_t offset) {
  if (!within_image(image, offset, 2)) return std::nullopt;
  const unsigned char* p = image.bytes.get() + offset;
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

std::optional<uint32_t> read_u32(const ElfImage& image, uint64_t offset) {
  if (!within_image(image, offset, 4)) return std::nullopt;
  const unsigned char* p = image.bytes.get() + offset;
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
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
  return std::string_view(reinterpret_cast<const char*>(image.bytes.get()) + section.sh_offset,
                          section.sh_size);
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

bool copied_into_module(const SectionHeader& header) {
  return (header.sh_flags & SHF_ALLOC) && header.sh_type != SHT_NULL &&
         header.sh_type != SHT_NOBITS;
}

std::optional<ElfImage> elf_image_from_bytes(std::string_view bytes, const std::string& path) {
  ElfImage image;
  image.bytes = new_block(bytes.size());
  if (!image.bytes) return std::nullopt;
  if (!bytes.empty()) std::memcpy(image.bytes.get(), bytes.data(), bytes.size());
  image.bytes_read = static_cast<long>(bytes.size());
  image.path = path;
  return image;
}

CheckedElf check_elf_image(const ElfImage& image) {
  const char* path = image.path.c_str();
  if (image.bytes_read < ELF_HEADER_SIZE)
    return refused(formatted("ELF file \"%s\" is too short: %ld bytes read, an ELF header takes %ld\n",
                             path, image.bytes_read, ELF_HEADER_SIZE));

  // The section-header offset may lie up to 40 bytes past what was read.
  uint32_t shoff = elf_shoff(image);
  if (shoff > static_cast<uint32_t>(image.bytes_read + 40))
    return refused(formatted("Malformed Elf, read %ld bytes\n", image.bytes_read));

  CheckedElf checked;
  checked.entry = elf_entry(image);
  uint16_t shnum = elf_shnum(image);
  if (shnum == 0) return checked;  // no sections: there is nothing more to read

  uint16_t shentsize = elf_shentsize(image);
  uint64_t last_header = shoff + static_cast<uint64_t>(shnum - 1) * shentsize;
  if (!within_image(image, last_header, SECTION_HEADER_FIELDS))
    return refused(formatted("Section header table of \"%s\" lies outside the file: %u headers of "
                             "%u bytes at offset 0x%x, %ld bytes read\n",
                             path, static_cast<unsigned>(shnum), static_cast<unsigned>(shentsize),
                             shoff, image.bytes_read));

  uint16_t shstrndx = elf_shstrndx(image);
  if (shstrndx >= shnum)
    return refused(formatted("Section name table index %u of \"%s\" has no section header (%u "
                             "headers)\n",
                             static_cast<unsigned>(shstrndx), path, static_cast<unsigned>(shnum)));
  SectionHeader names = *find_section_header(image, shstrndx);
  if (!section_contents(image, names))
    return refused(formatted("Section name table of \"%s\" lies outside the file: offset 0x%x, "
                             "size 0x%x, %ld bytes read\n",
                             path, names.sh_offset, names.sh_size, image.bytes_read));

  checked.sections = read_sections(image);
  for (const IndexedSection& section : checked.sections) {
    const SectionHeader& header = section.header;
    unsigned index = section.index;
    if (header.sh_name != 0 && !section_name(image, names, header.sh_name))
      return refused(formatted("Name of section %u of \"%s\" lies outside the section name "
                               "table\n",
                               index, path));
    if (copied_into_module(header) && !section_contents(image, header))
      return refused(formatted("Contents of section %u of \"%s\" lie outside the file: offset "
                               "0x%x, size 0x%x, %ld bytes read\n",
                               index, path, header.sh_offset, header.sh_size, image.bytes_read));
  }
  return checked;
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
  StepResult<ElfImage> loaded;
  FILE* file = std::fopen(path, "rb");
  // A directory opens like a file here but has no bytes to read.
  struct stat st;
  if (file && fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(file);
    file = nullptr;
  }
  if (!file) {
    loaded.fault = formatted("Cannot open elf file \"%s\" for reading\n", path);
    return loaded;
  }
  int seek_result = std::fseek(file, 0, SEEK_END);
  if (seek_result != 0) {
    std::fclose(file);
    loaded.fault = formatted("Cannot seek to end of file \"%s\" err = %d\n", path, seek_result);
    return loaded;
  }
  long size = std::ftell(file);
  if (size <= 0) {
    std::fclose(file);
    // The size line comes first, on a line of its own.
    loaded.fault = formatted("fileSize=%ld\nFile \"%s\" is corrupt\n", size, path);
    return loaded;
  }

  ElfImage& image = loaded.value;
  image.path = path;
  image.bytes = new_block(static_cast<size_t>(size));
  if (!image.bytes) {
    std::fclose(file);
    // The message's field is an int; a larger size shows as its low 32 bits.
    loaded.fault = formatted("Cannot allocate memory size = %d\n", static_cast<int>(size));
    return loaded;
  }
  std::fseek(file, 0, SEEK_SET);
  image.bytes_read =
      static_cast<long>(std::fread(image.bytes.get(), 1, static_cast<size_t>(size), file));
  std::fclose(file);
  return loaded;
}
