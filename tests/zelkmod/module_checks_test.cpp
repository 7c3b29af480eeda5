// The module checks as a table: each damage with its exact problem lines. zelkmod check's
// end-to-end tests hold one case of each message; here are the edges of the parameter-word and
// table-entry rules, and the comparisons with an ELF file that no end-to-end test reaches.
#include "module_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "module_fixture.h"
#include "tiny_elf.h"

namespace {

// Parses the bytes as "m.mod". A parse fault is recorded as a non-fatal failure, so the test goes
// on with whatever value parse_module returned.
ModuleFile parsed(const std::string& bytes) {
  StepResult<ModuleFile> module = parse_module(FileBytes(bytes.begin(), bytes.end()), "m.mod");
  EXPECT_EQ(module.fault, "");
  return std::move(module.value);
}

// The problems as zelkmod check prints them.
std::string report(const std::vector<Problem>& problems) {
  std::string text;
  // Problems print in the order check_module found them, so each case's expected text also fixes
  // the order of the checks; no problems gives "".
  for (const Problem& problem : problems)
    text += (problem.severity == Severity::error ? "error: " : "warning: ") + problem.message + "\n";
  return text;
}

// The answer module (image 0x1c bytes, table 0x14-0x18 naming 0x0c, .bss to 0x1c, entry 0) with
// its parameter words changed.
std::string answer_with(std::function<void(ModuleParts&)> change) {
  // Each call starts from a fresh answer module, so no change leaks from one case into the next.
  ModuleParts parts = answer_module();
  change(parts);
  return module_file(parts);
}

// what names the case in failure traces; report is the exact expected text, "" when the module
// passes.
struct Case {
  const char* what;
  std::string module;
  std::string report;
};

TEST(CheckModuleTest, ParameterWordsAndTableEntries) {
  // Two faults of different kinds: the table names 0x0c twice, and .bss ends at 0x10, before the
  // table start 0x14. The last case also zeroes prologue word 6, to show that prologue,
  // parameter-word and entry problems come out in that order.
  ModuleParts order = answer_module_with_table({0x0c, 0x0c});
  order.bss_end = 0x10;
  // Worked edges for the 0x1c-byte image: an ARM entry may be 0x18, the last word, but not 0x1c;
  // an odd (Thumb) entry may be 0x1b but not 0x1d. Entry 0x1e gets the alignment error before the
  // outside-the-image one. 0xfffffffc is reported as outside, not wrapped past 2^32. Entry 0x12
  // covers 0x12-0x16 and so reaches into the table at 0x14. image[5] is the table's word at 0x14,
  // and image[3] is the named word at 0x0c, which may point at 0x1c, the image's end, but not at
  // 0x1d.
  const Case cases[] = {
      {"table start and end not word-aligned",
       answer_with([](ModuleParts& p) { p.reloc_table_start = 0x15; p.reloc_table_end = 0x19; }),
       "error: table start 0x00000015 (reloc_table_start) is not word-aligned\n"
       "error: table end 0x00000019 (reloc_table_end) is not word-aligned\n"},
      {"table and .bss past the image",
       answer_with([](ModuleParts& p) { p.reloc_table_start = 0x20; p.reloc_table_end = p.bss_end = 0x24; }),
       "error: table start 0x00000020 lies outside the image (0x1c bytes)\n"
       "error: table end 0x00000024 lies outside the image (0x1c bytes)\n"
       "error: .bss end 0x00000024 (bss_end) lies outside the image (0x1c bytes)\n"},
      // An empty table in an empty .bss names no byte, wherever the file ends.
      {"empty table and .bss past the image",
       answer_with([](ModuleParts& p) { p.reloc_table_start = p.reloc_table_end = p.bss_end = 0x40; }), ""},
      {"empty table past the image, .bss beyond it",
       answer_with([](ModuleParts& p) { p.reloc_table_start = p.reloc_table_end = 0x40; p.bss_end = 0x44; }),
       "error: table start 0x00000040 lies outside the image (0x1c bytes)\n"
       "error: table end 0x00000040 lies outside the image (0x1c bytes)\n"
       "error: .bss end 0x00000044 (bss_end) lies outside the image (0x1c bytes)\n"},
      {".bss ending before the table", answer_with([](ModuleParts& p) { p.bss_end = 0x10; }),
       "error: .bss end 0x00000010 lies before the table start 0x00000014\n"},
      {"ARM entry at the last word", answer_with([](ModuleParts& p) { p.entry_offset = 0x18; }), ""},
      {"ARM entry at the end of the image", answer_with([](ModuleParts& p) { p.entry_offset = 0x1c; }),
       "error: entry offset 0x0000001c (entry_offset) lies outside the image (0x1c bytes)\n"},
      {"Thumb entry on a halfword", answer_with([](ModuleParts& p) { p.entry_offset = 0x07; }), ""},
      {"Thumb entry at the last halfword", answer_with([](ModuleParts& p) { p.entry_offset = 0x1b; }), ""},
      {"Thumb entry at the end of the image", answer_with([](ModuleParts& p) { p.entry_offset = 0x1d; }),
       "error: entry offset 0x0000001d (entry_offset) lies outside the image (0x1c bytes)\n"},
      {"entry unaligned and outside the image", module_file(answer_module_with_table({0x0c, 0x1e})),
       "error: table entry 1 names image offset 0x0000001e, which is not word-aligned: on ARMv5 the prologue's "
       "word load from it rotates the word, and the fix-up corrupts it\n"
       "error: table entry 1 names image offset 0x0000001e, outside the image (0x1c bytes)\n"},
      {"entry whose word would end past 2^32", module_file(answer_module_with_table({0x0c, 0xfffffffc})),
       "error: table entry 1 names image offset 0xfffffffc, outside the image (0x1c bytes)\n"},
      {"entry straddling the table start", module_file(answer_module_with_table({0x12, 0x0c})),
       "error: table entry 0 names image offset 0x00000012, which is not word-aligned: on ARMv5 the prologue's "
       "word load from it rotates the word, and the fix-up corrupts it\n"
       "error: table entry 0 names image offset 0x00000012, inside the table itself\n"},
      {"entry just past the table", answer_with([](ModuleParts& p) { p.image[5] = 0x18; }), ""},
      {"one word named three times", module_file(answer_module_with_table({0x0c, 0x0c, 0x0c})),
       "error: table entry 1 names image offset 0x0000000c, as entry 0 does: the base is added to that word "
       "twice\n"
       "error: table entry 2 names image offset 0x0000000c, as entry 0 does: the base is added to that word "
       "twice\n"},
      {"word pointing at the end of the image", answer_with([](ModuleParts& p) { p.image[3] = 0x1c; }), ""},
      {"word pointing past it", answer_with([](ModuleParts& p) { p.image[3] = 0x1d; }),
       "warning: table entry 0: the word at image offset 0x0000000c holds 0x0000001d, which points outside the "
       "image (0x1c bytes)\n"},
      {"prologue, parameter words, entries, in that order", with_word(module_file(order), 6, 0),
       "error: prologue word 6 is 0x00000000, the standard prologue has 0xe24f4020 there\n"
       "error: .bss end 0x00000010 lies before the table start 0x00000014\n"
       "error: table entry 1 names image offset 0x0000000c, as entry 0 does: the base is added to that word "
       "twice\n"},
  };
  // SCOPED_TRACE adds the case's name to any failure, and the whole report is compared at once, so
  // a missing, extra or reordered problem line fails the case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(report(check_module(parsed(c.module))), c.report);
  }
}

// change_elf edits the program before it is built, and change_module edits the module's bytes.
// Each case applies them to fresh copies.
struct ElfCase {
  const char* what;
  std::function<void(TinyElf&)> change_elf;
  std::function<void(std::string&)> change_module;
  std::string report;
};

// The no-op edits, for cases that leave one side as made.
void no_change(TinyElf&) {}
void as_made(std::string&) {}

// usual_program() and the module made of it: no symbols, so no table; the image ends with the
// unnamed section at 0xc8.
TEST(CheckModuleAgainstElfTest, ParameterWordsAndSections) {
  // The header passes as table start, table end and .bss end, in that order: 0x100, 0x100 and
  // 0x120 match the ELF's .bss at 0x100-0x120, with an empty table. The last section of
  // usual_program is its .bss and sections[2] is its .data, as the messages show. Resizing to 156
  // + 0xc4 leaves 0xc4 bytes of image, cutting into the section at 0xc0-0xc8. A .comment with
  // flags 0 lacks SHF_ALLOC, so it is not copied and not compared.
  const ElfCase cases[] = {
      {"as made", no_change, as_made, ""},
      {"table and .bss elsewhere", no_change,
       [](std::string& m) { m = usual_module(expected_header(0x104, 0x104, 0x124, 0x10)); },
       "error: table start 0x00000104 differs from the ELF's .bss address 0x00000100\n"
       "error: .bss end 0x00000124 differs from the end of the ELF's .bss 0x00000120\n"},
      {"no .bss in the ELF", [](TinyElf& e) { e.sections.pop_back(); }, as_made,
       "error: the ELF has no .bss section, where the table belongs\n"},
      {"bytes differ in an unnamed section", no_change,
       [](std::string& m) {
         // Two changed bytes with an unchanged byte between them: the message counts both but
         // reports only the first, with 0x78, the 'x'.
         paste_at_image_offset(m, 0xc1, "x");
         paste_at_image_offset(m, 0xc3, "y");
       },
       "error: the image differs from the ELF's section (unnamed) in 2 bytes, the first at image offset "
       "0x000000c1 (0x78 in the module, 0x4e in the ELF)\n"},
      {"a section past the image's end", no_change, [](std::string& m) { m.resize(156 + 0xc4); },
       "error: the ELF's section (unnamed) (0x000000c0-0x000000c8) reaches past the end of the image (0xc4 "
       "bytes)\n"},
      {"a section's contents outside the ELF file", [](TinyElf& e) { e.sections[2].offset = 0xFFFF0000; },
       as_made,
       "error: the contents of the ELF's section .data lie outside the ELF file\n"},
      {"sections not copied are not compared",
       [](TinyElf& e) {
         TinySection comment = progbits_section(".comment", 0, "made by hand");
         comment.flags = 0;
         e.sections.push_back(comment);
       },
       as_made, ""},
  };
  // Every case starts from the unchanged program and module, and the ELF passes through
  // build_elf's bytes and read_elf_file, as a real file would.
  for (const ElfCase& c : cases) {
    SCOPED_TRACE(c.what);
    TinyElf tiny = usual_program();
    c.change_elf(tiny);
    std::string module = usual_module(expected_header(0x100, 0x100, 0x120, 0x10));
    c.change_module(module);
    ElfFile elf = read_elf_file(elf_image_from_bytes(build_elf(tiny), "app.elf"));
    EXPECT_EQ(report(check_module_against_elf(parsed(module), elf)), c.report);
  }
}

// usual_program_with_symbols: address words at 0x20 (.text), 0x80 (.data) and 0xd0 (the
// SHT_INIT_ARRAY section, through R_ARM_TARGET1); the other marked words hold values.
TEST(CheckModuleAgainstElfTest, AddressWordsWithoutEntries) {
  // table holds the entries pasted at image offset 0x100, and more_records holds relocation
  // records added in their own section.
  struct TableCase {
    const char* what;
    std::vector<uint32_t> table;
    std::vector<TinyRelocation> more_records;  // in .text
    std::string report;
  };
  // The third case's record marks 0x200, beyond the image, so its message gives no link-time
  // value, as no word of the image is there to read.
  const TableCase cases[] = {
      {"every address word named", {0x20, 0x80, 0xd0}, {}, ""},
      {"an R_ARM_TARGET1 word left out", {0x20, 0x80}, {},
       "error: missing fix-up word: no table entry names image offset 0x000000d0 (.init_array, table+0x4c), "
       "which an R_ARM_ABS32 record marks; loaded, the word keeps its link-time value 0x00000010\n"},
      {"a marked word past the image", {0x20, 0x80, 0xd0}, {{0x200, 2, 1}},
       "error: missing fix-up word: no table entry names image offset 0x00000200 (.text, table+0x17c), which "
       "an R_ARM_ABS32 record marks; loaded, the word keeps its link-time value\n"},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.what);
    TinyElf tiny = usual_program_with_symbols(true, 0x10);
    if (!c.more_records.empty()) tiny.sections.push_back(rel_section(".rel.more", 1, 7, c.more_records));
    // Four bytes per entry from the table start 0x100: three entries end at 0x10c, two at 0x108.
    const uint32_t table_end = 0x100 + 4 * static_cast<uint32_t>(c.table.size());
    std::string module = usual_module(expected_header(0x100, table_end, 0x120, 0x10));
    // The module's word at 0xd0 holds 0x10, the link-time value the missing-word message reports.
    paste_at_image_offset(module, 0xd0, le_words({0x10}));
    // The entries go at 0x100, the table start the header names.
    paste_at_image_offset(module, 0x100, le_words(c.table));
    ElfFile elf = read_elf_file(elf_image_from_bytes(build_elf(tiny), "app.elf"));
    EXPECT_EQ(report(check_module_against_elf(parsed(module), elf)), c.report);
  }
}

}  // namespace
