// zelkmod check against an ELF with a symbol table and relocation sections: words whose records
// name an absolute or undefined symbol need no table entry, and an entry naming one is an error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process.h"
#include "tiny_elf.h"

namespace {

// .text holds an address word (0x20), a linker constant (0x24), the null symbol's word (0x28)
// and a weak hook never defined (0x30); .data a code address (0x80) and the constant again
// through R_ARM_TARGET1 (0x84); a section of type SHT_INIT_ARRAY lies at 0x88.
TinyElf program(bool with_symbols) {
  std::vector<uint32_t> text(16, 0xE1A00000);
  text[8] = 0x84;
  text[9] = 0x1234;
  text[10] = 0;
  text[12] = 0;
  TinyElf elf;
  elf.entry = 0x10;
  elf.sections.push_back(text_section(le_words(text)));
  elf.sections.push_back(progbits_section(".data", 0x80, le_words({0x10, 0x1234})));
  TinySection init = progbits_section(".init_array", 0x88, le_words({0x10}));
  init.type = 14;
  elf.sections.push_back(init);
  elf.sections.push_back(bss_section(0x100, 0x20));
  if (with_symbols) {
    std::vector<TinySymbol> symbols = {
        {"OPXMod_Load", 0x10, 4, 1, 2}, {"stack_size", 0x1234, 0, 0xfff1}, {"hook", 0, 0, 0}};
    for (TinySection& section : symbol_table_sections(symbols, 5)) elf.sections.push_back(section);
    elf.sections.push_back(rel_section(".rel.text", 1, 5, {{0x20, 2, 1}, {0x24, 2, 2}, {0x28, 2, 0}, {0x30, 2, 3}}));
    elf.sections.push_back(rel_section(".rel.data", 2, 5, {{0x80, 2, 1}, {0x84, 38, 2}}));
  }
  return elf;
}

const std::string LISTING =
    "\napp.elf:     file format elf32-littlearm\n\n"
    "RELOCATION RECORDS FOR [.text]:\nOFFSET   TYPE              VALUE\n"
    "00000020 R_ARM_ABS32       .text\n00000024 R_ARM_ABS32       stack_size\n"
    "00000028 R_ARM_ABS32       *ABS*\n00000030 R_ARM_ABS32       hook\n\n"
    "RELOCATION RECORDS FOR [.data]:\nOFFSET   TYPE              VALUE\n"
    "00000000 R_ARM_ABS32       OPXMod_Load\n00000004 R_ARM_TARGET1     stack_size\n\n";

// The module zelkpack makes of the ELF, with or without its symbols.
ProcessResult convert(const TempDir& dir, bool with_symbols) {
  write_file(dir.file("app.elf"), build_elf(program(with_symbols)));
  write_file(dir.file("listing.txt"), LISTING);
  // The fake dumper passes R_ARM_TARGET1 on as the absolute record it is.
  write_file(dir.file("dump"), "#!/bin/sh\nsed s/R_ARM_TARGET1/R_ARM_ABS32\\ \\ / listing.txt\n");
  make_executable(dir.file("dump"));
  return run_process({ZELKPACK_BIN, "app.elf", "app.mod", "./dump"}, dir.path);
}

TEST(CheckAgainstElfTest, ConstantsNeedNoEntry) {
  TempDir dir;
  ProcessResult converted = convert(dir, true);
  ASSERT_EQ(converted.exit_status, 0) << converted.err;
  EXPECT_EQ(converted.err, "");
  ProcessResult checked = run_process({ZELKMOD_BIN, "check", "app.mod", "app.elf"}, dir.path);
  EXPECT_EQ(checked.out, "app.mod: no problems found\n");
  EXPECT_EQ(checked.err, "");
  EXPECT_EQ(checked.exit_status, 0);
}

// A module made as if the ELF had no symbols relocates the constants too: each is an error.
TEST(CheckAgainstElfTest, EntriesNamingConstantsAreErrors) {
  TempDir dir;
  ASSERT_EQ(convert(dir, false).exit_status, 0);
  write_file(dir.file("app.elf"), build_elf(program(true)));
  ProcessResult checked = run_process({ZELKMOD_BIN, "check", "app.mod", "app.elf"}, dir.path);
  EXPECT_EQ(checked.out,
            "warning: table entry 1: the word at image offset 0x00000024 holds 0x00001234, which points "
            "outside the image (0x120 bytes)\n"
            "warning: table entry 5: the word at image offset 0x00000084 holds 0x00001234, which points "
            "outside the image (0x120 bytes)\n"
            "error: table entry 1 names image offset 0x00000024, whose R_ARM_ABS32 record names the absolute "
            "symbol \"stack_size\": the word holds a value, not an address, and loading adds the image base to "
            "it\n"
            "error: table entry 2 names image offset 0x00000028, whose R_ARM_ABS32 record names no symbol: the "
            "word holds a value, not an address, and loading adds the image base to it\n"
            "error: table entry 3 names image offset 0x00000030, whose R_ARM_ABS32 record names the undefined "
            "symbol \"hook\": the word holds a value, not an address, and loading adds the image base to it\n"
            "error: table entry 5 names image offset 0x00000084, whose R_ARM_ABS32 record names the absolute "
            "symbol \"stack_size\": the word holds a value, not an address, and loading adds the image base to "
            "it\n"
            "app.mod: 4 errors, 2 warnings\n");
  EXPECT_EQ(checked.exit_status, 1);
}

}  // namespace
