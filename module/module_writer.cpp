/*
 * Writes a module file from a checked ELF file. `place_sections` copies each allocated section
 * with contents to 156 plus its link address and gathers the layout. `fix_up_relocations` turns
 * flagged table words into image offsets, and `leave_out_constant_words` drops listed words.
 * `write_table` then puts the table at the start of .bss and zero-fills the rest of .bss, and the
 * header goes last at offset 0. Every write seeks to an absolute position and flushes, so the
 * writes need not be in file order.
 */
#include "module_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "formatted.h"
#include "little_endian.h"
#include "module_header.h"
#include "module_sections.h"

namespace {

// Places bytes at a position of the module file. Each write is flushed at once, so that a
// failure is reported as the write that failed.
StepResult<Done> write_at(FILE* module, const std::string& module_path, uint64_t position,
                          const void* bytes, size_t count) {
  if (std::fseek(module, static_cast<long>(position), SEEK_SET) != 0)
    return fault<Done>(formatted("Cannot seek to 0x%llx in mod file \"%s\": %s\n",
                     static_cast<unsigned long long>(position), module_path.c_str(),
                     std::strerror(errno)));
  // The seek is still checked for an empty piece, such as an empty table or a section without
  // bytes, but nothing is written.
  if (count == 0) return {};
  if (std::fwrite(bytes, 1, count, module) != count || std::fflush(module) != 0)
    return fault<Done>(formatted("Cannot write mod file \"%s\": %s\n", module_path.c_str(),
                                 std::strerror(errno)));
  return {};
}

// Records the named sections, checks .text and the entry point where .text is met, and copies
// every allocated section with contents to its place, all in section-header order.
StepResult<SectionLayout> place_sections(const ElfFile& elf, const std::string& elf_path,
                                         FILE* module, const std::string& module_path) {
  StepResult<SectionLayout> placed;
  SectionLayout& layout = placed.value;
  for (const IndexedSection& section : elf.sections) {
    const SectionHeader& header = section.header;
    if (section.name == ".text") {
      layout.text_address = header.sh_addr;
      layout.has_text = true;
      // The checks return before .text is copied, so no bytes of a rejected .text reach the file.
      if (header.sh_addr != 0) {
        placed.fault = formatted(
            "Text section at 0x%08x, must be at 0x00000000\nUse ld option \"-Ttext 0\"\n",
            header.sh_addr);
        return placed;
      }
      // With a .text size of 0x200, an entry of 0x1F1 (bit 0 set for Thumb) passes, while 0x200
      // fails.
      if (elf.entry >= header.sh_size) {
        placed.fault = formatted("Entry point 0x%08x not in text section [0x00000000 - 0x%08x]\n",
                                 elf.entry, header.sh_size);
        return placed;
      }
    } else if (section.name == ".data") {
      layout.data_address = header.sh_addr;
      layout.has_data = true;
    } else if (section.name == ".rodata") {
      layout.rodata_address = header.sh_addr;
      layout.has_rodata = true;
    } else if (section.name == ".bss") {
      layout.bss_address = header.sh_addr;
      layout.bss_size = header.sh_size;
      layout.has_bss = true;
    }
    // This runs for every section, named or not, after its name has been recorded.
    if (copied_into_module(header)) {
      placed.fault = write_at(module, module_path, uint64_t{MODULE_HEADER_SIZE} + header.sh_addr,
                              section.contents.data(), section.contents.size()).fault;
      if (!placed.fault.empty()) return placed;
    }
  }

  // A missing .text or .bss shows only after the loop, when every section has already been copied.
  if (!layout.has_text)
    placed.fault = formatted("No .text section in elf file \"%s\"\n", elf_path.c_str());
  // The table is placed at the start of .bss, so there is nowhere to put it without one.
  else if (!layout.has_bss)
    placed.fault = formatted("No .bss section in elf file \"%s\"\n", elf_path.c_str());
  return placed;
}

}  // namespace

StepResult<Done> fix_up_relocations(RelocationTable& table, const SectionLayout& layout,
                                    const std::string& elf_path) {
  for (uint32_t& word : table.words) {
    // The flags are tested in this order, so a word with several set is taken by the first. A word
    // with no flag stays as it is. For example, 0x40000008 with .data at 0x1200 becomes 0x1208.
    // .text needs no presence check because `place_sections` already demands it.
    if (word & TEXT_FLAG) {
      word = (word & ~TEXT_FLAG) + layout.text_address;
    } else if (word & DATA_FLAG) {
      if (!layout.has_data)
        return fault<Done>(formatted("Relocation records for .data, but no .data section in elf file \"%s\"\n",
                                     elf_path.c_str()));
      word = (word & ~DATA_FLAG) + layout.data_address;
    } else if (word & RODATA_FLAG) {
      if (!layout.has_rodata)
        return fault<Done>(formatted(
            "Relocation records for .rodata, but no .rodata section in elf file \"%s\"\n", elf_path.c_str()));
      word = (word & ~RODATA_FLAG) + layout.rodata_address;
    }
  }
  return {};
}

void leave_out_constant_words(RelocationTable& table, std::span<const uint32_t> constant_words) {
  if (constant_words.empty()) return;
  // `binary_search` needs `constant_words` sorted. It compares fixed-up words, so this must follow
  // `fix_up_relocations`.
  std::erase_if(table.words, [&](uint32_t word) {
    return std::binary_search(constant_words.begin(), constant_words.end(), word);
  });
}

namespace {

// The fixed-up table at the start of .bss, then zeros up to the end of .bss, so that the file
// reaches it; the two sizes are compared as signed numbers.
StepResult<Done> write_table(const RelocationTable& table, const SectionLayout& layout, FILE* module,
                             const std::string& module_path) {
  const uint32_t table_bytes = static_cast<uint32_t>(4 * table.words.size());
  const uint64_t table_position = uint64_t{MODULE_HEADER_SIZE} + layout.bss_address;
  std::vector<unsigned char> scratch;
  if (StepResult<Done> written =
          write_at(module, module_path, table_position, le_words(table.words, scratch), table_bytes);
      failed(written))
    return written;
  // Compared as signed numbers, a .bss no larger than the table gets no fill. So does a `bss_size`
  // of 0x80000000 or more, which counts as negative.
  if (static_cast<int32_t>(layout.bss_size) <= static_cast<int32_t>(table_bytes)) return {};
  static const unsigned char zeros[4096] = {};
  uint64_t position = table_position + table_bytes;
  // For example, a .bss of 0x2000 with a 0x40-byte table leaves 0x1FC0 bytes, written as 4096 and
  // then 4032.
  for (uint32_t left = layout.bss_size - table_bytes; left > 0;) {
    uint32_t piece = left < sizeof zeros ? left : static_cast<uint32_t>(sizeof zeros);
    if (StepResult<Done> written = write_at(module, module_path, position, zeros, piece); failed(written))
      return written;
    position += piece;
    left -= piece;
  }
  return {};
}

}  // namespace

StepResult<Done> write_module(const ElfFile& elf, RelocationTable& table,
                              std::span<const uint32_t> constant_words, FILE* module,
                              const std::string& module_path) {
  const std::string& elf_path = elf.image.path;
  StepResult<SectionLayout> placed = place_sections(elf, elf_path, module, module_path);
  if (failed(placed)) return fault_of<Done>(placed);
  const SectionLayout& layout = placed.value;
  if (StepResult<Done> fixed = fix_up_relocations(table, layout, elf_path); failed(fixed)) return fixed;
  // Runs after the fix-up because the constant words are image offsets.
  leave_out_constant_words(table, constant_words);
  if (StepResult<Done> written = write_table(table, layout, module, module_path); failed(written)) return written;

  // Recomputed after the removal, so the header's table end matches the table that was written.
  const uint32_t table_bytes = static_cast<uint32_t>(4 * table.words.size());
  // The table starts at the .bss address. Because .text is at 0, the ELF entry address is already
  // an image offset.
  ModuleHeader header = make_module_header(layout.bss_address, layout.bss_address + table_bytes,
                                           layout.bss_address + layout.bss_size, elf.entry);
  std::array<unsigned char, MODULE_HEADER_SIZE> header_bytes = module_header_bytes(header);
  // The header is written last, at offset 0, once every check and every other write has succeeded.
  return write_at(module, module_path, 0, header_bytes.data(), header_bytes.size());
}
