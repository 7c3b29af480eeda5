#include "module_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>

#include "module_header.h"
#include "tiny_elf.h"

namespace {

struct Written {
  std::string bytes;  // the module file as it stands
  std::string fault;
};

// The module written from a tiny ELF and a listing's words, with the words at `constants` left
// out of the table.
Written write_tiny_module(const TinyElf& elf, std::vector<uint32_t> words,
                          std::vector<uint32_t> constants = {}) {
  StepResult<ElfFile> checked = check_elf_image(elf_image_from_bytes(build_elf(elf), "app.elf"));
  EXPECT_EQ(checked.fault, "");
  RelocationTable table{std::move(words)};
  FILE* module = std::tmpfile();
  Written written;
  written.fault = write_module(checked.value, table, constants, module, "app.mod").fault;
  std::string& bytes = written.bytes;
  std::rewind(module);
  int c;
  while ((c = std::getc(module)) != EOF) bytes += static_cast<char>(c);
  std::fclose(module);
  return written;
}

std::string written_module(const TinyElf& elf, std::vector<uint32_t> words) {
  Written written = write_tiny_module(elf, std::move(words));
  EXPECT_EQ(written.fault, "");
  return written.bytes;
}


TEST(FixUpTest, FlagsBecomeImageOffsets) {
  SectionLayout layout;
  layout.has_text = layout.has_data = layout.has_rodata = layout.has_bss = true;
  layout.data_address = 0x2000;
  layout.rodata_address = 0xFFFFFFF0;
  RelocationTable table{{0x80000024, 0x40000010, 0x20000020, 0xC0000004, 0x60000008}};
  EXPECT_EQ(fix_up_relocations(table, layout, "app.elf").fault, "");
  // Only the first flag found is cleared; sums wrap modulo 2^32.
  EXPECT_EQ(table.words,
            (std::vector<uint32_t>{0x24, 0x2010, 0x10, 0x40000004, 0x20002008}));
}

TEST(FixUpTest, RecordsForAMissingSectionAreRefused) {
  SectionLayout layout;
  layout.has_text = layout.has_bss = true;
  RelocationTable data{{0x80000000, 0x40000010}};
  EXPECT_EQ(fix_up_relocations(data, layout, "app.elf").fault,
            "Relocation records for .data, but no .data section in elf file \"app.elf\"\n");
  RelocationTable rodata{{0x20000010}};
  EXPECT_EQ(fix_up_relocations(rodata, layout, "app.elf").fault,
            "Relocation records for .rodata, but no .rodata section in elf file \"app.elf\"\n");
}

struct FillCase {
  const char* what;
  uint32_t bss_size;
  std::vector<uint32_t> words;     // as the listing gives them
  std::vector<uint32_t> offsets;   // after the fix-up
};

// Allocated sections with contents at their addresses (the unnamed one too), the table at the
// .bss address, zeros to the end of .bss, and the header.
TEST(ModuleWriterTest, TableAndZeroFill) {
  const FillCase cases[] = {
      {"table shorter than .bss", 0x20, {0x80000024, 0x40000004, 0x20000008},
       {0x24, 0x84, 0x48}},
      {"empty table", 0x20, {}, {}},
      {"table as long as .bss", 8, {0x80000000, 0x80000004}, {0, 4}},
      {"table longer than .bss", 4, {0x80000000, 0x80000004}, {0, 4}},
      {"empty .bss and table", 0, {}, {}},
  };
  for (const FillCase& c : cases) {
    SCOPED_TRACE(c.what);
    TinyElf elf = usual_program();
    elf.sections[4].size = c.bss_size;
    uint32_t table_bytes = static_cast<uint32_t>(4 * c.words.size());
    std::string expected = usual_module(expected_header(0x100, 0x100 + table_bytes, 0x100 + c.bss_size, 0x10));
    paste_at_image_offset(expected, 0x100, le_words(c.offsets));
    if (c.bss_size > table_bytes)
      paste_at_image_offset(expected, 0x100 + table_bytes, std::string(c.bss_size - table_bytes, '\0'));
    EXPECT_EQ(written_module(elf, c.words), expected);
  }
}

// A large table, each word fixed up and in place, and the zero fill after it.
TEST(ModuleWriterTest, LargeTable) {
  std::vector<uint32_t> words, offsets;
  for (uint32_t i = 0; i < 2 * 16384 + 3; ++i) {
    words.push_back((i % 2 ? 0x80000000 : 0x20000000) | (i % 0x40));
    offsets.push_back((i % 2 ? 0 : 0x40) + i % 0x40);
  }
  uint32_t table_bytes = static_cast<uint32_t>(4 * words.size());
  TinyElf elf = usual_program();
  elf.sections[4].size = table_bytes + 0x10;
  std::string expected = usual_module(
      expected_header(0x100, 0x100 + table_bytes, 0x100 + table_bytes + 0x10, 0x10));
  paste_at_image_offset(expected, 0x100, le_words(offsets) + std::string(0x10, '\0'));
  EXPECT_EQ(written_module(elf, words), expected);
}

// A module stream that takes writes up to `limit` bytes into the file and refuses the rest, as a
// full disk does, keeping what it took. A refused write returns 0: stdio miscounts a -1 from a
// cookie stream's write.
struct FullDisk {
  size_t limit;
  std::string bytes = "";
  off64_t position = 0;
};

ssize_t write_to_full_disk(void* cookie, const char* data, size_t size) {
  FullDisk* disk = static_cast<FullDisk*>(cookie);
  size_t end = static_cast<size_t>(disk->position) + size;
  if (end > disk->limit) {
    errno = ENOSPC;
    return 0;
  }
  if (disk->bytes.size() < end) disk->bytes.resize(end);
  disk->bytes.replace(static_cast<size_t>(disk->position), size, data, size);
  disk->position += static_cast<off64_t>(size);
  return static_cast<ssize_t>(size);
}

int seek_on_full_disk(void* cookie, off64_t* offset, int whence) {
  if (whence != SEEK_SET) return -1;
  static_cast<FullDisk*>(cookie)->position = *offset;
  return 0;
}

// A write that fails in the middle of the table is reported as it fails: what reached the file
// is what the module holds there, and the header, written last, never came.
TEST(ModuleWriterTest, FailedWriteWithinTheTable) {
  std::vector<uint32_t> words(3 * 16384, 0x80000004);
  uint32_t table_bytes = static_cast<uint32_t>(4 * words.size());
  TinyElf elf = usual_program();
  elf.sections[4].size = table_bytes + 0x100;
  StepResult<ElfFile> checked = check_elf_image(elf_image_from_bytes(build_elf(elf), "app.elf"));
  RelocationTable table{words};
  std::string expected = usual_module(std::string(MODULE_HEADER_SIZE, '\0'));
  paste_at_image_offset(expected, 0x100, le_words(std::vector<uint32_t>(words.size(), 4)));

  FullDisk disk{MODULE_HEADER_SIZE + 0x100 + table_bytes / 2};
  FILE* module = fopencookie(&disk, "w", {nullptr, write_to_full_disk, seek_on_full_disk, nullptr});
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(write_module(checked.value, table, {}, module, "app.mod").fault,
            "Cannot write mod file \"app.mod\": No space left on device\n");
  std::fclose(module);
  ASSERT_LE(disk.bytes.size(), disk.limit);
  EXPECT_EQ(disk.bytes, expected.substr(0, disk.bytes.size()));
}

// A .bss size that is negative as a signed number gets no zero fill at all.
TEST(ModuleWriterTest, BssSizeComparedAsSigned) {
  TinyElf elf = usual_program();
  elf.sections[4].size = 0x80000000;
  std::string expected = usual_module(expected_header(0x100, 0x104, 0x80000100, 0x10));
  paste_at_image_offset(expected, 0x100, le_words({0x24}));
  EXPECT_EQ(written_module(elf, {0x80000024}), expected);
}

// Every allocated section with contents is copied whatever its type (.init_array put first into
// .data gives all of .data that type); sections without memory or contents are not, and of two
// sections with one name the later one gives the address.
TEST(ModuleWriterTest, WhichSectionsAreCopied) {
  TinyElf elf = usual_program();
  TinySection comment = progbits_section(".comment", 0x200, "not loaded");
  comment.flags = 0;
  elf.sections.push_back(comment);
  TinySection nothing = progbits_section(".null", 0x200, "null type");
  nothing.type = 0;
  elf.sections.push_back(nothing);
  TinySection notes = progbits_section(".note", 0xE0, "NOTE");
  notes.type = 7;  // SHT_NOTE
  elf.sections.push_back(notes);
  TinySection init = progbits_section(".data", 0x90, "INIT");
  init.type = 14;  // SHT_INIT_ARRAY
  elf.sections.push_back(init);
  TinySection attributes = progbits_section(".ARM.exidx", 0xE8, "EXIDX");
  attributes.type = 0x70000001;  // SHT_ARM_EXIDX
  elf.sections.push_back(attributes);
  std::string expected = usual_module(expected_header(0x100, 0x104, 0x120, 0x10));
  paste_at_image_offset(expected, 0x90, "INIT");
  paste_at_image_offset(expected, 0xE0, "NOTE");
  paste_at_image_offset(expected, 0xE8, "EXIDX");
  paste_at_image_offset(expected, 0x100, le_words({0x94}) + std::string(0x1C, '\0'));
  EXPECT_EQ(written_module(elf, {0x40000004}), expected);
}

// Words whose records name a constant stay out of the table; the others keep their order.
TEST(ModuleWriterTest, ConstantWordsLeftOut) {
  std::string expected = usual_module(expected_header(0x100, 0x108, 0x120, 0x10));
  paste_at_image_offset(expected, 0x100, le_words({0x24, 0x84}) + std::string(0x18, '\0'));
  Written written =
      write_tiny_module(usual_program(), {0x80000024, 0x80000028, 0x40000004, 0x20000008}, {0x28, 0x48});
  EXPECT_EQ(written.fault, "");
  EXPECT_EQ(written.bytes, expected);
}

TEST(ModuleWriterTest, EntryPointJustInsideText) {
  TinyElf elf = usual_program();
  elf.entry = 0x3F;
  EXPECT_EQ(written_module(elf, {}).substr(16, 4), le_words({0x3F}));
}

struct ScanFailure {
  const char* what;
  std::function<void(TinyElf&)> change;
  const char* message;
};

TEST(ModuleWriterTest, SectionScanFailures) {
  const ScanFailure cases[] = {
      {"text not at 0", [](TinyElf& e) { e.sections[0].addr = 0x8000; },
       "Text section at 0x00008000, must be at 0x00000000\nUse ld option \"-Ttext 0\"\n"},
      {"entry at the size of text", [](TinyElf& e) { e.entry = 0x40; },
       "Entry point 0x00000040 not in text section [0x00000000 - 0x00000040]\n"},
      {"no text", [](TinyElf& e) { e.sections[0].name = ".text0"; },
       "No .text section in elf file \"app.elf\"\n"},
      {"no bss", [](TinyElf& e) { e.sections.pop_back(); },
       "No .bss section in elf file \"app.elf\"\n"},
      {"no section headers", [](TinyElf& e) { e.shnum = 0; },
       "No .text section in elf file \"app.elf\"\n"},
  };
  for (const ScanFailure& c : cases) {
    SCOPED_TRACE(c.what);
    TinyElf elf = usual_program();
    c.change(elf);
    EXPECT_EQ(write_tiny_module(elf, {}).fault, c.message);
  }
}

}  // namespace
