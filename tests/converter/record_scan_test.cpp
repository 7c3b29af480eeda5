// Record lines are read directly when they have the dumper's own form (8 hexadecimal digits and
// white space) and scanned otherwise; both ways must read every line alike.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "relocation_listing.h"

namespace {

ListingResult parse(const std::string& text) {
  FILE* stream = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  EXPECT_NE(stream, nullptr);
  ListingResult result = parse_relocation_listing(stream, LISTING_FILE_NAME);
  std::fclose(stream);
  return result;
}

const std::string TEXT_SECTION =
    "a.elf:     file format elf32-littlearm\n\nRELOCATION RECORDS FOR [.text]:\n"
    "OFFSET   TYPE              VALUE \n";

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
  };
  for (const RecordCase& c : cases) {
    ListingResult result = parse(TEXT_SECTION + c.record);
    EXPECT_EQ(result.fault, c.fault) << c.record;
    EXPECT_EQ(result.table.words, c.words) << c.record;
    if (c.fault != none) {
      EXPECT_EQ(result.detail, c.detail) << c.record;
    }
  }
}

// A listing far larger than one read, with a last line that has no line end.
TEST(RecordScan, LargeListingKeepsEveryRecordInOrder) {
  std::string listing = TEXT_SECTION;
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
