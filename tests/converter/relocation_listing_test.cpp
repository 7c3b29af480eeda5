#include "relocation_listing.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "listing_text.h"
#include "run_dumper.h"

namespace {

struct ListingCase {
  const char* what;
  std::string listing;
  std::vector<uint32_t> words;
  ListingFault fault = ListingFault::none;
  std::string detail = "";
};

TEST(RelocationListingTest, StateMachine) {
  const std::string long_symbol(300, 'S');
  const ListingCase cases[] = {
      {"format line and nothing else", FORMAT, {}},
      {"format line found anywhere in a line, lines before it ignored",
       "00000010 R_ARM_ABS32 x\nfile format: elf32-littlearm, little\n" +
           section(".text", "00000010 R_ARM_ABS32 x\n"),
       {0x80000010}},
      {"text records: absolute kept, branches passed over",
       FORMAT + section(".text",
                        "00000010 R_ARM_ABS32       .data\n"
                        "00000018 R_ARM_PC24        f\n"
                        "0000001c R_ARM_PLT32       g\n"
                        "00000024 R_ARM_ABS32       .bss\n"),
       {0x80000010, 0x80000024}},
      {"each section's flag, duplicates kept, listing order",
       FORMAT + section(".data", "00000008 R_ARM_ABS32 a\n00000008 R_ARM_ABS32 a\n") +
           section(".rodata", "00000008 R_ARM_ABS32 b\n") +
           section(".text", "00000000 R_ARM_ABS32 c\n"),
       {0x40000008, 0x40000008, 0x20000008, 0x80000000}},
      {"the line after a section line is skipped even when it is a record",
       FORMAT + "RELOCATION RECORDS FOR [.text]:\n00000004 R_ARM_ABS32 x\n"
                "00000008 R_ARM_ABS32 y\n",
       {0x80000008}},
      {"a section line right after a record only ends the section",
       FORMAT + "RELOCATION RECORDS FOR [.text]:\n" + HEADING + "00000010 R_ARM_ABS32 x\n" +
           "RELOCATION RECORDS FOR [.data]:\n" + HEADING + "00000008 R_ARM_ABS32 y\n\n" +
           section(".rodata", "0000000c R_ARM_ABS32 z\n"),
       {0x80000010, 0x2000000c}},
      {"debug sections ignored whatever their types",
       FORMAT + section(".debug_info", "00000006 R_ARM_ABS32 a\n00000010 R_ARM_CALL b\n") +
           section(".debug_line", "00000000 R_ARM_PREL31 c\n") +
           section(".text", "00000004 R_ARM_ABS32 d\n"),
       {0x80000004}},
      {"no blank needed before the bracket, blanks after it skipped",
       FORMAT + "RELOCATION RECORDS FOR[ \t.data]:\n" + HEADING + "00000004 R_ARM_ABS32 x\n",
       {0x40000004}},
      {"other spacing of the words is not a section line",
       FORMAT + "RELOCATION  RECORDS FOR [.data]:\n" + HEADING + "00000004 R_ARM_ABS32 x\n", {}},
      {"listing ends after the section line", FORMAT + "RELOCATION RECORDS FOR [.text]:\n", {}},
      {"last record line without a line end",
       FORMAT + "RELOCATION RECORDS FOR [.text]:\n" + HEADING + "00000014 R_ARM_ABS32 x",
       {0x80000014}},
      {"a symbol name far longer than 255 characters does not end the section",
       FORMAT + section(".text", "00000010 R_ARM_ABS32 " + long_symbol + "\n" +
                                     "00000020 R_ARM_ABS32 " + long_symbol + "\n"),
       {0x80000010, 0x80000020}},
      {"an offset of up to 8 digits, blanks before it skipped",
       FORMAT + section(".text", "   1fffffff R_ARM_ABS32 x\n"), {0x9fffffff}},
      {"a text line ends the records", FORMAT + section(".text", "garbage\n00000010 R_ARM_ABS32\n"),
       {}},
      {"empty listing", "", {}, ListingFault::no_format_line},
      {"no format line", "app.elf: file format elf32-bigarm\n" + section(".text", ""), {},
       ListingFault::no_format_line},
      {"unknown relocation section", FORMAT + section(".ARM.exidx", "00000000 R_ARM_PREL31 x\n"),
       {}, ListingFault::unknown_section, ".ARM.exidx]:"},
      {"section names compared whole", FORMAT + section(".text.startup", ""), {},
       ListingFault::unknown_section, ".text.startup]:"},
      {"unknown type", FORMAT + section(".text", "00000010 R_ARM_ABS32 a\n00000014 R_ARM_CALL f\n"),
       {0x80000010}, ListingFault::unknown_type, "R_ARM_CALL"},
      {"a ninth digit becomes the type token", FORMAT + section(".text", "000000010 R_ARM_ABS32 a\n"),
       {}, ListingFault::unknown_type, "0"},
      {"section line with leading blanks",
       FORMAT + "  RELOCATION RECORDS FOR [.text]:\n", {}, ListingFault::unparsable_section_line,
       "  RELOCATION RECORDS FOR [.text]:\n"},
      {"section line without a name", FORMAT + "RELOCATION RECORDS FOR [\n", {},
       ListingFault::unparsable_section_line, "RELOCATION RECORDS FOR [\n"},
      {"an offset that reaches the flag bits", FORMAT + section(".text", "20000000 R_ARM_ABS32 a\n"),
       {}, ListingFault::offset_too_large, "20000000 R_ARM_ABS32 a\n"},
  };
  for (const ListingCase& c : cases) {
    SCOPED_TRACE(c.what);
    ListingResult result = parse(c.listing);
    EXPECT_EQ(result.fault, c.fault);
    EXPECT_EQ(result.detail, c.detail);
    EXPECT_EQ(result.table.words, c.words);
  }
}

const std::string TEXT_START = FORMAT + section_start(".text");

struct LineCase {
  const char* what;
  std::string line;
  std::vector<uint32_t> words;
  ListingFault fault = ListingFault::none;
  std::string detail = "";
};

// Record lines between a first and a last record of .text: the text of a line ends at its first
// NUL byte, and the line after it is read in full again.
TEST(RelocationListingTest, RecordLinesAsText) {
  const std::string first = "00000000 R_ARM_ABS32 a\n";
  const std::string next = "00000004 R_ARM_ABS32 b\n";
  const LineCase cases[] = {
      {"record of the dumper's shape", "0000abcd R_ARM_ABS32       cells\n",
       {0x80000000, 0x8000abcd, 0x80000004}},
      {"passed-over type", "0000abcd R_ARM_PC24        f\n", {0x80000000, 0x80000004}},
      {"type at the line end", "0000abcd R_ARM_ABS32\n", {0x80000000, 0x8000abcd, 0x80000004}},
      {"record in another shape", "  abcd\tR_ARM_ABS32 x\n",
       {0x80000000, 0x8000abcd, 0x80000004}},
      {"NUL bytes after the type", std::string("0000abcd R_ARM_ABS32 x\0\0y\n", 26),
       {0x80000000, 0x8000abcd, 0x80000004}},
      {"NUL byte right after the type", std::string("0000abcd R_ARM_ABS32\0 x\n", 24),
       {0x80000000, 0x8000abcd, 0x80000004}},
      {"NUL byte before the type ends the section, whatever follows it",
       std::string("0000abcd\0R_ARM_ABS32 x\0\n", 24), {0x80000000}},
      {"NUL byte within the type cuts it", std::string("0010000c R_ARM\0_ABS32 x\n", 24),
       {0x80000000}, ListingFault::unknown_type, "R_ARM"},
      {"blank line, section line and heading", "\n" + section_start(".data"),
       {0x80000000, 0x40000004}},
      {"offset too large", "20000000 R_ARM_ABS32 big\n", {0x80000000},
       ListingFault::offset_too_large, "20000000 R_ARM_ABS32 big\n"},
      {"unknown type", "0000abcd R_ARM_ABS32X f\n", {0x80000000}, ListingFault::unknown_type,
       "R_ARM_ABS32X"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    ListingResult result = parse(TEXT_START + first + c.line + next);
    EXPECT_EQ(result.fault, c.fault);
    EXPECT_EQ(result.detail, c.detail);
    EXPECT_EQ(result.table.words, c.words);
  }

  // The last line may end without a line end, after a symbol or right after the type.
  for (const std::string last : {"0000abcd R_ARM_ABS32 x", "0000abcd R_ARM_ABS32"}) {
    SCOPED_TRACE(last);
    ListingResult result = parse(TEXT_START + first + last);
    EXPECT_EQ(result.fault, ListingFault::none);
    EXPECT_EQ(result.table.words, (std::vector<uint32_t>{0x80000000, 0x8000abcd}));
  }
}

// Long lines are read whole: records with long symbol names, a preamble line before the format
// line, and a record line whose fault shows the whole line.
TEST(RelocationListingTest, LongLines) {
  const std::string name(200000, 's');
  ListingResult result =
      parse(std::string(100000, '~') + "\n" + TEXT_START + "00000010 R_ARM_ABS32 " + name +
            "\n00000014 R_ARM_PC24 " + name + "\n00000018 R_ARM_ABS32 " + name);
  EXPECT_EQ(result.fault, ListingFault::none);
  EXPECT_EQ(result.table.words, (std::vector<uint32_t>{0x80000010, 0x80000018}));

  const std::string too_large = "20000000 R_ARM_ABS32 " + name + "\n";
  result = parse(TEXT_START + "00000010 R_ARM_ABS32 x\n" + too_large + "00000014 R_ARM_ABS32 y\n");
  EXPECT_EQ(result.fault, ListingFault::offset_too_large);
  EXPECT_EQ(result.detail, too_large);
  EXPECT_EQ(result.table.words, (std::vector<uint32_t>{0x80000010}));
}

// A NUL byte hides a section line's words, and ends a section line after its name.
TEST(RelocationListingTest, NulBytesInSectionLines) {
  ListingResult result =
      parse(FORMAT + std::string("RELOCATION RECORDS\0 FOR [.text]:\n", 33) + HEADING +
            "00000010 R_ARM_ABS32 x\n" +
            std::string("RELOCATION RECORDS FOR [.data]:\0junk\n", 37) + HEADING +
            "00000020 R_ARM_ABS32 y\n");
  EXPECT_EQ(result.fault, ListingFault::none);
  EXPECT_EQ(result.table.words, (std::vector<uint32_t>{0x40000020}));
}

TEST(RelocationListingTest, DumperCommandLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"app.elf", "dump -r app.elf > __tmpqelpfile__.tmp"},
      {"/b/x_1+2,c:d@e%f=g-h.elf", "dump -r /b/x_1+2,c:d@e%f=g-h.elf > __tmpqelpfile__.tmp"},
      {"a b.elf", "dump -r 'a b.elf' > __tmpqelpfile__.tmp"},
      {"x;touch PWNED", "dump -r 'x;touch PWNED' > __tmpqelpfile__.tmp"},
      {"it's $HOME.elf", "dump -r 'it'\\''s $HOME.elf' > __tmpqelpfile__.tmp"},
      {"", "dump -r '' > __tmpqelpfile__.tmp"},
  };
  for (const auto& [path, command] : cases) EXPECT_EQ(dumper_command_line("dump", path), command);
}

}  // namespace
