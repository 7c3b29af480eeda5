// The dumper's section table as the filter reads it: both layouts, the file flags, and what is
// passed over.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "section_headers.h"

namespace {

// The section table of a linked C++ program, as the dumper prints it with -f -h.
const std::string linked_headers =
    "\n"
    "app.elf:     file format elf32-littlearm\n"
    "architecture: armv5te, flags 0x00000113:\n"
    "HAS_RELOC, EXEC_P, HAS_SYMS, D_PAGED\n"
    "start address 0x0000000d\n"
    "\n"
    "Sections:\n"
    "Idx Name          Size      VMA       LMA       File off  Algn\n"
    "  0 .text         00000a44  00000000  00000000  00001000  2**2\n"
    "                  CONTENTS, ALLOC, LOAD, RELOC, READONLY, CODE\n"
    "  1 .preinit_array 00000004  00001a48  00001a48  00001a48  2**2\n"
    "                  CONTENTS, ALLOC, LOAD, RELOC, DATA\n"
    "  2 .init_array   00000008  00001a4c  00001a4c  00001a4c  2**2\n"
    "                  CONTENTS, ALLOC, LOAD, RELOC, DATA\n"
    "  3 .fini_array   00000004  00001a54  00001a54  00001a54  2**2\n"
    "                  CONTENTS, ALLOC, LOAD, RELOC, DATA\n"
    "  4 .data         00000840  00001a58  00001a58  00001a58  2**3\n"
    "                  CONTENTS, ALLOC, LOAD, RELOC, DATA\n"
    "  5 .bss          00002040  00002298  00002298  00002298  2**2\n"
    "                  ALLOC\n"
    "  6 .stab         000000cc  00000000  00000000  00002298  2**2\n"
    "                  CONTENTS, RELOC, READONLY, DEBUGGING\n"
    "\n"
    "RELOCATION RECORDS FOR [.text]:\n"
    "OFFSET   TYPE              VALUE\n"
    "00000008 R_ARM_ABS32       .bss\n";

// The same seven sections are read from the narrow layout, where each row's flags sit on a line of
// their own, and from the wide layout, where they end the row. The wide text also carries a second
// file's table, and its .other section must not show up among the sections read.
TEST(SectionHeadersTest, ReadsBothLayouts) {
  SectionHeaders narrow = read_section_headers(linked_headers);
  const std::string wide =
      "\n"
      "app.elf:     file format elf32-littlearm\n"
      "architecture: armv5te, flags 0x00000113:\n"
      "HAS_RELOC, EXEC_P, HAS_SYMS, D_PAGED\n"
      "start address 0x0000000d\n"
      "\n"
      "Sections:\n"
      "Idx Name            Size      VMA       LMA       File off  Algn  Flags\n"
      "  0 .text           00000a44  00000000  00000000  00001000  2**2  CONTENTS, ALLOC, LOAD, RELOC, READONLY, CODE\n"
      "  1 .preinit_array  00000004  00001a48  00001a48  00001a48  2**2  CONTENTS, ALLOC, LOAD, RELOC, DATA\n"
      "  2 .init_array     00000008  00001a4c  00001a4c  00001a4c  2**2  CONTENTS, ALLOC, LOAD, RELOC, DATA\n"
      "  3 .fini_array     00000004  00001a54  00001a54  00001a54  2**2  CONTENTS, ALLOC, LOAD, RELOC, DATA\n"
      "  4 .data           00000840  00001a58  00001a58  00001a58  2**3  CONTENTS, ALLOC, LOAD, RELOC, DATA\n"
      "  5 .bss            00002040  00002298  00002298  00002298  2**2  ALLOC\n"
      "  6 .stab           000000cc  00000000  00000000  00002298  2**2  CONTENTS, RELOC, READONLY, DEBUGGING\n"
      "\n"
      "other.elf:     file format elf32-littlearm\n"
      "Sections:\n"
      "  0 .other         00000a44  00000000  00000000  00001000  2**2  CONTENTS, ALLOC\n";
  // Both readings must agree field by field, so one set of expectations serves both layouts.
  for (const SectionHeaders& headers : {narrow, read_section_headers(wide)}) {
    EXPECT_TRUE(headers.linked);
    ASSERT_EQ(headers.sections.size(), 7u);
    const char* names[] = {".text", ".preinit_array", ".init_array", ".fini_array", ".data", ".bss", ".stab"};
    const uint32_t addresses[] = {0, 0x1a48, 0x1a4c, 0x1a54, 0x1a58, 0x2298, 0};
    for (size_t i = 0; i < 7; ++i) {
      EXPECT_EQ(headers.sections[i].name, names[i]);
      EXPECT_EQ(headers.sections[i].address, addresses[i]);
      // Every section except .stab is allocated, because .stab is the only one whose flags lack
      // ALLOC; .bss counts as allocated with ALLOC alone.
      EXPECT_EQ(headers.sections[i].allocated, i != 6) << names[i];
    }
    // The offset is the section's VMA less that of .text: 0x1a4c - 0 = 0x1a4c.
    EXPECT_EQ(offset_from_text(headers, ".init_array"), 0x1a4cu);
    // .stab is known but not allocated, and .other was never read, so neither gives an offset.
    EXPECT_EQ(offset_from_text(headers, ".stab"), std::nullopt);
    EXPECT_EQ(offset_from_text(headers, ".other"), std::nullopt);
  }
  // .text elsewhere than 0: offsets count from its address.
  std::string moved_text = linked_headers;
  // find hits the .text row first, whose size and VMA read "00000a44  00000000"; only the VMA
  // changes, to 0x1000. The offset becomes 0x1a4c - 0x1000 = 0xa4c.
  moved_text.replace(moved_text.find("00000a44  00000000"), 18, "00000a44  00001000");
  EXPECT_EQ(offset_from_text(read_section_headers(moved_text), ".init_array"), 0xa4cu);
  // Empty text gives an empty table rather than a failure.
  EXPECT_EQ(read_section_headers("").sections.size(), 0u);
}

// An object file's sections all start at 0: none gives an offset.
TEST(SectionHeadersTest, ObjectFileGivesNoOffsets) {
  // Dropping "EXEC_P, " from the file flags is enough to make the file read as not linked. The
  // seven sections are still read, but offset_from_text gives nothing for any of them.
  std::string object = linked_headers;
  object.replace(object.find("EXEC_P, "), 8, "");
  SectionHeaders headers = read_section_headers(object);
  EXPECT_FALSE(headers.linked);
  EXPECT_EQ(headers.sections.size(), 7u);
  EXPECT_EQ(offset_from_text(headers, ".init_array"), std::nullopt);
}

}  // namespace
