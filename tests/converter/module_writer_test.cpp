/*
 * Tests the path from an ELF image and a relocation table to a module file. Each case builds a
 * small ELF from a TinyElf, checks it and writes the module, then compares the bytes with an
 * expected module made from usual_module, expected_header and pastes at image offsets. Failures
 * are compared by their message text through failure_message.
 */
#include "module_writer.h"

#include <gtest/gtest.h>

#include <functional>

#include "ended_process.h"
#include "module_header.h"
#include "tiny_elf.h"

namespace {

// Runs the whole writer on an in-memory ELF and returns the module's bytes; the file is rewound
// first because writing leaves its position at the end.
std::string written_module(const TinyElf& elf, std::vector<uint32_t> words) {
  ElfImage image = elf_image_from_bytes(build_elf(elf), "app.elf");
  check_elf_image(image);
  RelocationTable table{std::move(words)};
  FILE* module = std::tmpfile();
  write_module(image, table, module, "app.mod");
  std::string bytes;
  std::rewind(module);
  int c;
  while ((c = std::getc(module)) != EOF) bytes += static_cast<char>(c);
  std::fclose(module);
  return bytes;
}


TEST(ModuleHeaderTest, TemplateWithParameterWords) {
  auto bytes = module_header_bytes(make_module_header(0x100, 0x108, 0x120, 0x10));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected_header(0x100, 0x108, 0x120, 0x10));
}

// A word's top bits name its section, tried in the order .text 0x80000000, .data 0x40000000,
// .rodata 0x20000000. So 0xC0000004 loses only the .text flag and gains nothing, giving
// 0x40000004; 0x60000008 loses the .data flag and gains 0x2000, giving 0x20002008.
TEST(FixUpTest, FlagsBecomeImageOffsets) {
  SectionLayout layout;
  layout.has_text = layout.has_data = layout.has_rodata = layout.has_bss = true;
  layout.data_address = 0x2000;
  layout.rodata_address = 0xFFFFFFF0;
  RelocationTable table{{0x80000024, 0x40000010, 0x20000020, 0xC0000004, 0x60000008}};
  fix_up_relocations(table, layout, "app.elf");
  // Only the first flag found is cleared; sums wrap modulo 2^32.
  EXPECT_EQ(table.words,
            (std::vector<uint32_t>{0x24, 0x2010, 0x10, 0x40000004, 0x20002008}));
}

// Only flags of absent sections fail: the .text word 0x80000000 passes, and the .data word then
// gives the message.
TEST(FixUpTest, RecordsForAMissingSectionAreRefused) {
  SectionLayout layout;
  layout.has_text = layout.has_bss = true;
  RelocationTable data{{0x80000000, 0x40000010}};
  EXPECT_EQ(failure_message([&] { fix_up_relocations(data, layout, "app.elf"); }),
            "Relocation records for .data, but no .data section in elf file \"app.elf\"\n");
  RelocationTable rodata{{0x20000010}};
  EXPECT_EQ(failure_message([&] { fix_up_relocations(rodata, layout, "app.elf"); }),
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
  // In usual_program .data is at 0x80 and .rodata at 0x40, so 0x40000004 becomes 0x84 and
  // 0x20000008 becomes 0x48.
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
    // sections[4] is .bss at 0x100, where the table starts; the header's table end adds four bytes
    // per word, its .bss end adds the size.
    elf.sections[4].size = c.bss_size;
    uint32_t table_bytes = static_cast<uint32_t>(4 * c.words.size());
    std::string expected = usual_module(expected_header(0x100, 0x100 + table_bytes, 0x100 + c.bss_size, 0x10));
    paste_at_image_offset(expected, 0x100, le_words(c.offsets));
    // A table longer than .bss is still written whole, past the header's .bss end.
    if (c.bss_size > table_bytes)
      paste_at_image_offset(expected, 0x100 + table_bytes, std::string(c.bss_size - table_bytes, '\0'));
    EXPECT_EQ(written_module(elf, c.words), expected);
  }
}

// A .bss size that is negative as a signed number gets no zero fill at all.
TEST(ModuleWriterTest, BssSizeComparedAsSigned) {
  TinyElf elf = usual_program();
  // 0x100 + 0x80000000 gives 0x80000100, below the table end 0x104 as a signed number.
  elf.sections[4].size = 0x80000000;
  std::string expected = usual_module(expected_header(0x100, 0x104, 0x80000100, 0x10));
  paste_at_image_offset(expected, 0x100, le_words({0x24}));
  EXPECT_EQ(written_module(elf, {0x80000024}), expected);
}

// Sections without memory or contents are not copied, and of two sections with one name the
// later one gives the address.
TEST(ModuleWriterTest, WhichSectionsAreCopied) {
  TinyElf elf = usual_program();
  TinySection comment = progbits_section(".comment", 0x200, "not loaded");
  // Not allocated, so nothing must appear at 0x200.
  comment.flags = 0;
  elf.sections.push_back(comment);
  TinySection notes = progbits_section(".note", 0x200, "not progbits");
  notes.type = 7;
  elf.sections.push_back(notes);
  // This later .data moves the .data address to 0x90, so 0x40000004 becomes 0x94.
  elf.sections.push_back(progbits_section(".data", 0x90, "DATA"));
  std::string expected = usual_module(expected_header(0x100, 0x104, 0x120, 0x10));
  paste_at_image_offset(expected, 0x90, "DATA");
  // 0x1C zeros finish the 0x20 bytes of .bss after the four-byte table.
  paste_at_image_offset(expected, 0x100, le_words({0x94}) + std::string(0x1C, '\0'));
  EXPECT_EQ(written_module(elf, {0x40000004}), expected);
}

TEST(ModuleWriterTest, EntryPointJustInsideText) {
  TinyElf elf = usual_program();
  // 0x3F is the last byte of the 0x40-byte .text; the odd value is stored unchanged in bytes 16 to
  // 19.
  elf.entry = 0x3F;
  EXPECT_EQ(written_module(elf, {}).substr(16, 4), le_words({0x3F}));
}

struct ScanFailure {
  const char* what;
  std::function<void(TinyElf&)> change;
  const char* message;
};

TEST(ModuleWriterTest, SectionScanFailures) {
  // The text range's end is exclusive, so an entry equal to the size 0x40 fails; sections are
  // matched by exact name, and sections[4], the last, is .bss.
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
    EXPECT_EQ(failure_message([&] { written_module(elf, {}); }), c.message);
  }
}

}  // namespace
