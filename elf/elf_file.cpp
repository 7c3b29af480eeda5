/*
 * Builds an ElfFile from a loaded image and decides whether an image may be used. read_elf_file
 * only reads, leniently. check_elf_image applies the converter's checks in order, each relying on
 * those before it. load_usable_elf reads a file and applies elf_problem, the companions' lighter
 * check. Every accepting path ends in read_elf_file with an empty message.
 */
#include "elf_file.h"

#include "build_attributes.h"
#include "formatted.h"
#include "input_file.h"

ElfFile read_elf_file(ElfImage image) {
  ElfFile elf;
  // The image is moved in first and everything else is read from elf.image, so the views in
  // sections and symbols point into bytes the result owns. Sections come before symbols because
  // symbols are read from them.
  elf.image = std::move(image);
  elf.entry = elf_entry(elf.image);
  elf.sections = read_sections(elf.image);
  elf.symbols = read_symbol_table(elf.image, elf.sections);
  elf.cpu_arch = elf_cpu_arch(elf.image);
  return elf;
}

StepResult<ElfFile> check_elf_image(ElfImage image) {
  const char* path = image.path.c_str();
  const long read = bytes_read(image);
  if (read < ELF_HEADER_SIZE)
    return fault<ElfFile>(formatted("ELF file \"%s\" is too short: %ld bytes read, an ELF header takes %ld\n",
                                    path, read, ELF_HEADER_SIZE));

  // The section-header offset may lie up to 40 bytes past what was read.
  uint32_t shoff = elf_shoff(image);
  // With 1000 bytes read, an offset of 1040 passes and 1041 is refused. Whether the headers
  // themselves fit is checked below.
  if (shoff > static_cast<uint32_t>(read + 40)) return fault<ElfFile>(formatted("Malformed Elf, read %ld bytes\n", read));

  uint16_t shnum = elf_shnum(image);
  // With no sections there is nothing more to check.
  if (shnum == 0) return {read_elf_file(std::move(image)), ""};

  uint16_t shentsize = elf_shentsize(image);
  // Headers sit at shoff + index * shentsize, so when the last one fits, every earlier one does
  // too. This one lookup covers the whole table.
  if (!find_section_header(image, static_cast<uint16_t>(shnum - 1)))
    return fault<ElfFile>(formatted("Section header table of \"%s\" lies outside the file: %u headers of "
                                    "%u bytes at offset 0x%x, %ld bytes read\n",
                                    path, static_cast<unsigned>(shnum), static_cast<unsigned>(shentsize),
                                    shoff, read));

  uint16_t shstrndx = elf_shstrndx(image);
  // Once the index is below shnum and every header is known to fit, the lookup just after cannot
  // fail.
  if (shstrndx >= shnum)
    return fault<ElfFile>(formatted("Section name table index %u of \"%s\" has no section header (%u "
                                    "headers)\n",
                                    static_cast<unsigned>(shstrndx), path, static_cast<unsigned>(shnum)));
  SectionHeader names = *find_section_header(image, shstrndx);
  if (!section_contents(image, names))
    return fault<ElfFile>(formatted("Section name table of \"%s\" lies outside the file: offset 0x%x, "
                                    "size 0x%x, %ld bytes read\n",
                                    path, names.sh_offset, names.sh_size, read));

  // Only named sections have their names checked. Only allocated sections with file contents must
  // lie inside the file; NOBITS and unallocated sections may lie outside, and read_sections gives
  // them empty contents.
  for (const IndexedSection& section : read_sections(image)) {
    const SectionHeader& header = section.header;
    unsigned index = section.index;
    if (header.sh_name != 0 && !section_name(image, names, header.sh_name))
      return fault<ElfFile>(formatted("Name of section %u of \"%s\" lies outside the section name "
                                      "table\n",
                                      index, path));
    if (allocated_with_contents(header) && !section_contents(image, header))
      return fault<ElfFile>(formatted("Contents of section %u of \"%s\" lie outside the file: offset "
                                      "0x%x, size 0x%x, %ld bytes read\n",
                                      index, path, header.sh_offset, header.sh_size, read));
  }
  return {read_elf_file(std::move(image)), ""};
}

std::string elf_problem(const ElfImage& image) {
  if (bytes_read(image) < ELF_HEADER_SIZE)
    return "\"" + image.path + "\" is too short for an ELF file: " + std::to_string(bytes_read(image)) + " bytes";
  std::string_view ident = image_bytes(image);
  if (!ident.starts_with("\x7f" "ELF")) return "\"" + image.path + "\" is not an ELF file";
  // These are the identification bytes after the magic: class 1 means 32-bit and data encoding 1
  // means little-endian.
  if (ident[4] != 1 || ident[5] != 1) return "\"" + image.path + "\" is not a 32-bit little-endian ELF file";
  // Every header is checked here, but not the name table, the names or the contents, which
  // read_elf_file reads leniently.
  for (uint16_t index = 0; index < elf_shnum(image); ++index)
    if (!find_section_header(image, index))
      return "section header " + std::to_string(index) + " of \"" + image.path + "\" lies outside the file";
  return "";
}

StepResult<ElfFile> load_usable_elf(const std::string& path) {
  StepResult<FileBytes> bytes = read_input_file(path);
  // A failed read passes on the read's own fault.
  if (failed(bytes)) return fault_of<ElfFile>(bytes);
  ElfImage image{std::move(bytes.value), path};
  if (std::string problem = elf_problem(image); !problem.empty()) return fault<ElfFile>(problem);
  return {read_elf_file(std::move(image)), ""};
}
