/*
 * Tests that check_elf_image accepts a built program and refuses damaged or cut ones with their
 * exact message. Each test edits a TinyElf from usual_program, turns it into bytes with build_elf,
 * and wraps them as an image named "app.elf". An empty fault means the image passed. The header
 * readers are checked on the same image. Messages that name the byte count or the header offset
 * are built at run time, because both depend on the built size.
 */
#include "elf_file.h"

#include <gtest/gtest.h>

#include <functional>

#include "tiny_elf.h"

namespace {

// Lowercase hex with no prefix, so callers write "0x" + hex(...) as the messages do; 24 chars hold
// the 16 digits of any 64-bit value plus the NUL.
std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

// Small images always find their memory.
ElfImage image_of(const std::string& bytes) { return elf_image_from_bytes(bytes, "app.elf"); }

// Only the fault text is kept; "" means the checks passed.
std::string check_message(const std::string& bytes) { return check_elf_image(image_of(bytes)).fault; }

TEST(ElfFileTest, UsualProgramPassesAndItsHeadersRead) {
  ElfImage image = image_of(build_elf(usual_program()));
  StepResult<ElfFile> checked = check_elf_image(image);
  EXPECT_EQ(checked.fault, "");
  EXPECT_EQ(checked.value.entry, 0x10u);
  EXPECT_EQ(elf_entry(image), 0x10u);
  EXPECT_EQ(elf_shnum(image), 7u);  // null, five sections, names
  std::optional<SectionHeader> data = find_section_header(image, 3);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->sh_addr, 0x80u);
  EXPECT_EQ(data->sh_size, 8u);
  std::optional<SectionHeader> names = find_section_header(image, elf_shstrndx(image));
  ASSERT_TRUE(names);
  EXPECT_EQ(section_name(image, *names, data->sh_name), ".data");
  // Index 7 equals the header count, so it is the first index past the table and finds nothing.
  EXPECT_FALSE(find_section_header(image, 7));

  // Every section in header order for the writer, the copied ones with their contents.
  ASSERT_EQ(checked.value.sections.size(), 7u);
  // Each pair is a section's name and a prefix of its contents, checked only where the prefix is
  // not null.
  const std::pair<const char*, const char*> expected[] = {
      {"", nullptr}, {".text", nullptr}, {".rodata", "read-only text"}, {".data", nullptr},
      {"", "UNNAMED!"}, {".bss", nullptr}, {".shstrtab", nullptr}};
  for (size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(checked.value.sections[i].name, expected[i].first);
    // Only headers 1 to 4 count as allocated with contents; the null header, .bss and the name
    // table do not.
    EXPECT_EQ(allocated_with_contents(checked.value.sections[i].header), i >= 1 && i <= 4);
    if (expected[i].second) {
      EXPECT_TRUE(checked.value.sections[i].contents.starts_with(expected[i].second));
    }
  }
  EXPECT_EQ(checked.value.sections[3].contents, le_words({0x11111111, 0x22222222}));
}

TEST(ElfFileTest, NoSectionHeadersFoundWithoutSections) {
  TinyElf elf = usual_program();
  // With zero headers the image still passes and the section list stays empty.
  elf.shnum = 0;
  ElfImage image = image_of(build_elf(elf));
  StepResult<ElfFile> checked = check_elf_image(image);
  EXPECT_EQ(checked.fault, "");
  EXPECT_TRUE(checked.value.sections.empty());
  EXPECT_FALSE(find_section_header(image, 0));
}

// The section-header offset may lie up to 40 bytes past what was read. With no headers that is
// all; with headers the table itself must lie within the file.
TEST(ElfFileTest, SectionHeaderOffsetLimit) {
  TinyElf elf = usual_program();
  size_t size = build_elf(elf).size();
  // With no headers, an offset exactly 40 bytes past the end is still accepted.
  elf.shoff = static_cast<uint32_t>(size + 40);
  elf.shnum = 0;
  EXPECT_EQ(check_message(build_elf(elf)), "");

  // Without an explicit count the builder writes the real count of 7, so the table now lies
  // outside the file.
  elf.shnum = std::nullopt;
  EXPECT_EQ(check_message(build_elf(elf)),
            "Section header table of \"app.elf\" lies outside the file: 7 headers of 40 bytes at "
            "offset 0x" + hex(size + 40) + ", " + std::to_string(size) + " bytes read\n");

  // One byte past the 40-byte allowance gives the generic message, even with zero headers.
  elf.shoff = static_cast<uint32_t>(size + 41);
  elf.shnum = 0;
  EXPECT_EQ(check_message(build_elf(elf)),
            "Malformed Elf, read " + std::to_string(size) + " bytes\n");
}

struct DamageCase {
  const char* what;
  std::function<void(TinyElf&)> damage;
  const char* message;
};

TEST(ElfFileTest, DamagedLayoutsAreRefusedWithTheirMessage) {
  // In each message, SIZE is replaced by the built byte count and SHOFF by the header offset read
  // back from those bytes.
  const DamageCase cases[] = {
      {"name table index past the headers", [](TinyElf& e) { e.shstrndx = 7; },
       "Section name table index 7 of \"app.elf\" has no section header (7 headers)\n"},
      {"name table outside the file",
       [](TinyElf& e) {
         TinySection far = progbits_section("", 0, "");
         far.flags = 0;
         far.offset = 0xFFFF0000;
         far.size = 0x10;
         e.sections.push_back(far);
         e.shstrndx = 6;
       },
       "Section name table of \"app.elf\" lies outside the file: offset 0xffff0000, size 0x10, "
       "SIZE bytes read\n"},
      {"name table without a NUL after the name",
       [](TinyElf& e) {
         TinySection names = progbits_section("", 0, "abc");
         names.flags = 0;
         e.sections.push_back(names);
         e.shstrndx = 6;
       },
       "Name of section 1 of \"app.elf\" lies outside the section name table\n"},
      {"contents past the end",
       [](TinyElf& e) { e.sections[2].size = 0x10000; },
       "Contents of section 3 of \"app.elf\" lie outside the file: offset 0x84, size 0x10000, "
       "SIZE bytes read\n"},
      {"contents size that wraps 32 bits",
       [](TinyElf& e) { e.sections[0].size = 0xFFFFFFFF; },
       "Contents of section 1 of \"app.elf\" lie outside the file: offset 0x34, size 0xffffffff, "
       "SIZE bytes read\n"},
      {"headers spaced past the end", [](TinyElf& e) { e.shentsize = 0x400; },
       "Section header table of \"app.elf\" lies outside the file: 7 headers of 1024 bytes at "
       "offset 0xSHOFF, SIZE bytes read\n"},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    TinyElf elf = usual_program();
    c.damage(elf);
    std::string bytes = build_elf(elf);
    std::string expected = c.message;
    size_t at = expected.find("SIZE");
    // Only the first occurrence of each placeholder is replaced, and each message has at most one.
    if (at != std::string::npos) expected.replace(at, 4, std::to_string(bytes.size()));
    at = expected.find("SHOFF");
    if (at != std::string::npos) expected.replace(at, 5, hex(elf_shoff(image_of(bytes))));
    EXPECT_EQ(check_message(bytes), expected);
  }
}

// Sections that are not copied may have contents anywhere; only their headers are read.
TEST(ElfFileTest, UncopiedSectionsMayPointAnywhere) {
  TinyElf elf = usual_program();
  elf.sections[4].offset = 0xFFFFFFF0;  // .bss
  TinySection comment = progbits_section(".comment", 0, "x");
  comment.flags = 0;
  comment.offset = 0xFFFFFF00;
  elf.sections.push_back(comment);
  // Both offsets lie far past the file, yet nothing is refused, because these sections are not
  // copied.
  EXPECT_EQ(check_message(build_elf(elf)), "");
}

TEST(ElfFileTest, ShortFileIsRefused) {
  // One byte short of the 52-byte ELF header.
  std::string bytes = build_elf(usual_program()).substr(0, 51);
  EXPECT_EQ(check_message(bytes),
            "ELF file \"app.elf\" is too short: 51 bytes read, an ELF header takes 52\n");
}

// Every cut of a valid file gets the message of the first check that the cut breaks: the ELF
// header, the section-header offset (allowed 40 bytes past the end), then the header table,
// whose last entry's fields end 24 bytes into it. The sanitizer build shows that no cut makes
// the checks read outside the bytes.
TEST(ElfFileTest, TruncationSweep) {
  std::string full = build_elf(usual_program());
  uint32_t shoff = elf_shoff(image_of(full));
  // The six full entries and the first 24 bytes of the seventh are read; any cut shorter than that
  // fails the table check.
  size_t table_end = shoff + 6 * 40 + 24;
  ASSERT_LT(table_end, full.size());
  struct Range {
    size_t end;  // the cuts below this length, from the end of the range before
    std::function<std::string(const std::string& read)> message;
  };
  const Range ranges[] = {
      {52,
       [](const std::string& read) {
         return "ELF file \"app.elf\" is too short: " + read +
                " bytes read, an ELF header takes 52\n";
       }},
      {shoff - 40, [](const std::string& read) { return "Malformed Elf, read " + read + " bytes\n"; }},
      {table_end,
       [&](const std::string& read) {
         return "Section header table of \"app.elf\" lies outside the file: 7 headers of 40 "
                "bytes at offset 0x" + hex(shoff) + ", " + read + " bytes read\n";
       }},
      {full.size(), [](const std::string&) { return std::string(); }},
  };
  // length carries over from range to range, so each cut length is tried once. For example, a cut
  // of shoff - 41 bytes puts shoff 41 bytes past the end and gets the generic message. Cuts from
  // table_end up to the full size pass.
  size_t length = 0;
  for (const Range& range : ranges) {
    for (; length < range.end; ++length)
      EXPECT_EQ(check_message(full.substr(0, length)), range.message(std::to_string(length)))
          << length;
  }
}

}  // namespace
