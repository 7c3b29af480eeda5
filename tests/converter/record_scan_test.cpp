// Record lines are read by a parser of their own, which must read every line as the scan
// "%8x %s" of the C library does.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "listing_text.h"
#include "relocation_listing.h"

namespace {

const std::string TEXT_START = FORMAT + section_start(".text");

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
