#include "module_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fail.h"
#include "module_header.h"

namespace {

// Places bytes at a position of the module file. Each write is flushed at once, so that a
// failure is reported as the write that failed.
void write_at(FILE* module, const char* module_path, uint64_t position, const void* bytes,
              size_t count) {
  if (std::fseek(module, static_cast<long>(position), SEEK_SET) != 0)
    fail("Cannot seek to 0x%llx in mod file \"%s\": %s\n",
         static_cast<unsigned long long>(position), module_path, std::strerror(errno));
  if (count == 0) return;
  if (std::fwrite(bytes, 1, count, module) != count || std::fflush(module) != 0)
    fail("Cannot write mod file \"%s\": %s\n", module_path, std::strerror(errno));
}

void put_word(unsigned char* at, uint32_t word) {
  at[0] = static_cast<unsigned char>(word);
  at[1] = static_cast<unsigned char>(word >> 8);
  at[2] = static_cast<unsigned char>(word >> 16);
  at[3] = static_cast<unsigned char>(word >> 24);
}

// Records the named sections, checks .text and the entry point where .text is met, and copies
// every allocated section with contents to its place, all in section-header order.
SectionLayout place_sections(const CheckedElf& elf, const char* elf_path, FILE* module,
                             const char* module_path) {
  SectionLayout layout;
  for (const ElfSection& section : elf.sections) {
    const SectionHeader& header = section.header;
    if (section.name == ".text") {
      layout.text_address = header.sh_addr;
      layout.has_text = true;
      if (header.sh_addr != 0)
        fail("Text section at 0x%08x, must be at 0x00000000\nUse ld option \"-Ttext 0\"\n",
             header.sh_addr);
      if (elf.entry >= header.sh_size)
        fail("Entry point 0x%08x not in text section [0x00000000 - 0x%08x]\n", elf.entry,
             header.sh_size);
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
    if (section.copied)
      write_at(module, module_path, uint64_t{MODULE_HEADER_SIZE} + header.sh_addr,
               section.contents.data(), section.contents.size());
  }

  if (!layout.has_text) fail("No .text section in elf file \"%s\"\n", elf_path);
  // The table is placed at the start of .bss, so there is nowhere to put it without one.
  if (!layout.has_bss) fail("No .bss section in elf file \"%s\"\n", elf_path);
  return layout;
}

}  // namespace

void fix_up_relocations(RelocationTable& table, const SectionLayout& layout,
                        const char* elf_path) {
  for (uint32_t& word : table.words) {
    if (word & TEXT_FLAG) {
      word = (word & ~TEXT_FLAG) + layout.text_address;
    } else if (word & DATA_FLAG) {
      if (!layout.has_data)
        fail("Relocation records for .data, but no .data section in elf file \"%s\"\n", elf_path);
      word = (word & ~DATA_FLAG) + layout.data_address;
    } else if (word & RODATA_FLAG) {
      if (!layout.has_rodata)
        fail("Relocation records for .rodata, but no .rodata section in elf file \"%s\"\n",
             elf_path);
      word = (word & ~RODATA_FLAG) + layout.rodata_address;
    }
  }
}

void write_module(const CheckedElf& elf, const char* elf_path, RelocationTable& table,
                  FILE* module, const char* module_path) {
  SectionLayout layout = place_sections(elf, elf_path, module, module_path);
  fix_up_relocations(table, layout, elf_path);

  uint32_t table_bytes = static_cast<uint32_t>(4 * table.words.size());
  uint64_t table_position = uint64_t{MODULE_HEADER_SIZE} + layout.bss_address;
  // The table goes out in pieces through a small buffer rather than as one image of its own.
  unsigned char piece[TABLE_PIECE_WORDS * 4];
  for (size_t done = 0; done < table.words.size();) {
    size_t count = std::min(table.words.size() - done, TABLE_PIECE_WORDS);
    for (size_t i = 0; i < count; ++i) put_word(piece + 4 * i, table.words[done + i]);
    write_at(module, module_path, table_position + 4 * uint64_t{done}, piece, 4 * count);
    done += count;
  }

  // The rest of .bss is written as zeros, so that the file reaches to the end of .bss; the two
  // sizes are compared as signed numbers.
  if (static_cast<int32_t>(layout.bss_size) > static_cast<int32_t>(table_bytes)) {
    static const unsigned char zeros[4096] = {};
    uint64_t position = table_position + table_bytes;
    uint32_t left = layout.bss_size - table_bytes;
    while (left > 0) {
      uint32_t piece = left < sizeof zeros ? left : static_cast<uint32_t>(sizeof zeros);
      write_at(module, module_path, position, zeros, piece);
      position += piece;
      left -= piece;
    }
  }

  ModuleHeader header = make_module_header(layout.bss_address, layout.bss_address + table_bytes,
                                           layout.bss_address + layout.bss_size, elf.entry);
  std::array<unsigned char, MODULE_HEADER_SIZE> header_bytes = module_header_bytes(header);
  write_at(module, module_path, 0, header_bytes.data(), header_bytes.size());
}
