#include "relocation_listing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "listing_text.h"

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

}  // namespace

// Record lines are read by a parser of their own, which must read every line as the scan
// "%8x %s" of the C library does.
namespace {


struct RecordCase {
  std::string record;
  std::vector<uint32_t> words;  // with the .text flag
  ListingFault fault;
  std::string detail;  // the type token of an unknown type
};

constexpr ListingFault none = ListingFault::none;
constexpr ListingFault unknown = ListingFault::unknown_type;

TEST(RecordScan, DumperFormAndOtherNumbersReadAlike) {
  std::string with_nul("00000010\0 R_ARM_ABS32 x\n00000014 R_ARM_ABS32 y\n", 46);
  const std::vector<RecordCase> cases = {
      {"00000010 R_ARM_ABS32       x\n", {0x80000010}, none, ""},
      {"  0000001C\tR_ARM_ABS32\n", {0x8000001c}, none, ""},
      {"10 R_ARM_ABS32 x\n", {0x80000010}, none, ""},
      {"0x24 R_ARM_ABS32 x\n", {0x80000024}, none, ""},
      {"+0000024 R_ARM_ABS32 x\n", {0x80000024}, none, ""},
      {"1234567 R_ARM_ABS32 x\n", {0x81234567}, none, ""},
      // Only 8 characters make the number; the ninth starts the type token.
      {"000000010 R_ARM_ABS32 x\n", {}, unknown, "0"},
      {"0000001g R_ARM_ABS32 x\n", {}, unknown, "g"},
      // The blank of the scan matches no white space as well.
      {"00000010R_ARM_ABS32 x\n", {0x80000010}, none, ""},
      // Text ends at a zero byte: no type token, so the section ends there.
      {with_nul, {}, none, ""},
      {"00000010 \n00000014 R_ARM_ABS32 x\n", {}, none, ""},
      // The passed-over types, with or without a symbol; their offsets may reach the flags.
      {"00000010 R_ARM_PC24\nffffffff R_ARM_PLT32 f\n00000018 R_ARM_ABS32 x\n", {0x80000018},
       none, ""},
      {"00000010 R_ARM_PC24X f\n", {}, unknown, "R_ARM_PC24X"},
      {"0000001C R_ARM_ABS32\r\n", {0x8000001c}, none, ""},
      {"00000010  R_ARM_ABS32 x\n", {0x80000010}, none, ""},
      // "0x" alone is a number, 0; so is a sign before it.
      {"0xg R_ARM_ABS32\n", {}, unknown, "g"},
      {"+0x R_ARM_ABS32 x\n", {0x80000000}, none, ""},
      {"-R_ARM_ABS32 x\n", {}, none, ""},
  };
  for (const RecordCase& c : cases) {
    ListingResult result = parse(TEXT_START + c.record);
    EXPECT_EQ(result.fault, c.fault) << c.record;
    EXPECT_EQ(result.table.words, c.words) << c.record;
    if (c.fault != none) {
      EXPECT_EQ(result.detail, c.detail) << c.record;
    }
  }
}

// Every line of up to five characters from an alphabet of signs, prefixes, digits, blanks and a
// NUL byte, alone or before " T", with or without a line end, is read as the C library's scan
// reads it.
TEST(RecordScan, SameAsTheLibraryScan) {
  const std::string alphabet("+-0xX9aFg \t", 11);
  const std::string with_nul = alphabet + '\0';
  std::vector<std::string> lines = {""};
  for (int length = 1; length <= 5; ++length) {
    std::vector<std::string> longer;
    for (const std::string& line : lines)
      if (line.size() == static_cast<size_t>(length - 1))
        for (char c : with_nul) longer.push_back(line + c);
    lines.insert(lines.end(), longer.begin(), longer.end());
  }
  lines.push_back("0123456789 T");
  lines.push_back("-0x1234567 T");
  lines.push_back("  +0x123456789 T");
  for (const std::string& body : lines) {
    for (const std::string& line : {body + " T", body, body + " T\n", body + "\n"}) {
      unsigned int scanned = 0;
      char token[64] = "";
      bool both = std::sscanf(line.c_str(), "%8x %63s", &scanned, token) == 2;
      uint32_t offset = 0;
      std::string_view type;
      ASSERT_EQ(scan_record(line, offset, type), both) << '"' << line << '"';
      if (both) {
        EXPECT_EQ(offset, scanned) << '"' << line << '"';
        EXPECT_EQ(type, token) << '"' << line << '"';
      }
    }
  }
}

// A listing of many records with a last line that has no line end.
TEST(RecordScan, LargeListingKeepsEveryRecordInOrder) {
  std::string listing = TEXT_START;
  std::vector<uint32_t> words;
  char line[64];
  for (uint32_t i = 0; i < 20000; ++i) {
    std::snprintf(line, sizeof line, "%08x R_ARM_ABS32       cells\n", 4 * i);
    listing += line;
    words.push_back(0x80000000 | (4 * i));
  }
  listing += "0000abcd R_ARM_ABS32 last";
  words.push_back(0x8000abcd);
  ListingResult result = parse(listing);
  EXPECT_EQ(result.fault, ListingFault::none);
  EXPECT_EQ(result.table.words, words);
}

}  // namespace
