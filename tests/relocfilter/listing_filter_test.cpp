// The listing rewriting on hand-written listings: which lines change, and how.

#include <gtest/gtest.h>

#include <string>

#include "listing_filter.h"

namespace {

std::string filter_listing(const std::string& listing) {
  ListingPlace place = ListingPlace::outside_sections;
  std::string out;
  size_t pos = 0;
  while (pos < listing.size()) {
    size_t end = listing.find('\n', pos);
    end = end == std::string::npos ? listing.size() : end + 1;
    std::string line = listing.substr(pos, end - pos);
    filter_listing_line(place, line);
    out += line;
    pos = end;
  }
  return out;
}

struct Case {
  const char* name;
  std::string listing;
  std::string expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::string head =
    "\n"
    "app.elf:     file format elf32-littlearm\n"
    "\n"
    "RELOCATION RECORDS FOR [.text]:\n"
    "OFFSET   TYPE              VALUE\n";

const Case cases[] = {
    {"every_relative_type_keeps_the_value_column",
     head +
         "00000010 R_ARM_CALL        helper\n"
         "00000014 R_ARM_JUMP24      helper\n"
         "00000018 R_ARM_THM_CALL    thumb_helper\n"
         "0000001c R_ARM_THM_JUMP24  thumb_helper\n"
         "00000020 R_ARM_THM_JUMP11  thumb_helper\n"
         "00000022 R_ARM_THM_JUMP8   thumb_helper\n"
         "00000024 R_ARM_V4BX        *ABS*\n"
         "\n\n",
     head +
         "00000010 R_ARM_PC24        helper\n"
         "00000014 R_ARM_PC24        helper\n"
         "00000018 R_ARM_PC24        thumb_helper\n"
         "0000001c R_ARM_PC24        thumb_helper\n"
         "00000020 R_ARM_PC24        thumb_helper\n"
         "00000022 R_ARM_PC24        thumb_helper\n"
         "00000024 R_ARM_PC24        *ABS*\n"
         "\n\n"},
    // Types that need a fix-up, or that are only like a relative one, are for the converter to judge.
    {"other_types_untouched",
     head +
         "00000010 R_ARM_ABS32       .data\n"
         "00000014 R_ARM_PC24        helper\n"
         "00000018 R_ARM_PLT32       helper\n"
         "0000001c R_ARM_MOVW_ABS_NC  .LANCHOR0\n"
         "00000020 R_ARM_MOVT_ABS    .LANCHOR0\n"
         "00000024 R_ARM_THM_MOVW_ABS_NC  .LANCHOR0\n"
         "00000028 R_ARM_CALLX       helper\n"
         "0000002c r_arm_call        helper\n"
         "00000030 R_ARM_THM_JUMP6   helper\n"
         "00000034 R_ARM_ABS32       R_ARM_CALL\n"
         "\n",
     ""},
    // The same record lines outside a section's records: before the first section line, as the
    // column heading, after the blank line that ends a section, after a section line that does not
    // start the line.
    {"record_like_lines_outside_records_untouched",
     "00000010 R_ARM_CALL        helper\n"
     "app.elf:     file format elf32-littlearm\n"
     "RELOCATION RECORDS FOR [.text]:\n"
     "00000014 R_ARM_JUMP24      helper\n"
     "00000018 R_ARM_ABS32       .data\n"
     "\n"
     "0000001c R_ARM_CALL        helper\n"
     " RELOCATION RECORDS FOR [.data]:\n"
     "OFFSET   TYPE              VALUE\n"
     "00000020 R_ARM_THM_CALL    helper\n",
     ""},
    // A section line right after the records ends that section and starts the next.
    {"section_line_after_records_starts_a_section",
     head +
         "00000010 R_ARM_ABS32       .data\n"
         "RELOCATION RECORDS FOR [.rodata]:\n"
         "OFFSET   TYPE              VALUE\n"
         "00000004 R_ARM_JUMP24      helper\n",
     head +
         "00000010 R_ARM_ABS32       .data\n"
         "RELOCATION RECORDS FOR [.rodata]:\n"
         "OFFSET   TYPE              VALUE\n"
         "00000004 R_ARM_PC24        helper\n"},
    {"records_of_every_section_are_rewritten",
     head + "\nRELOCATION RECORDS FOR [.text.startup]:\nOFFSET   TYPE              VALUE\n"
            "00000008 R_ARM_THM_JUMP24  helper\n",
     head + "\nRELOCATION RECORDS FOR [.text.startup]:\nOFFSET   TYPE              VALUE\n"
            "00000008 R_ARM_PC24        helper\n"},
    // As the last token the type is replaced without padding; whatever follows it stays.
    {"type_as_last_token",
     head +
         "00000024 R_ARM_V4BX\n"
         "00000028 R_ARM_THM_JUMP11\n"
         "0000002c R_ARM_JUMP24\r\n"
         "00000030 R_ARM_THM_CALL   \n"
         "00000034 R_ARM_THM_JUMP8",
     head +
         "00000024 R_ARM_PC24\n"
         "00000028 R_ARM_PC24\n"
         "0000002c R_ARM_PC24\r\n"
         "00000030 R_ARM_PC24   \n"
         "00000034 R_ARM_PC24"},
    // Tabs, a wide offset, leading blanks, a NUL in the value column: only the type changes.
    {"other_layouts_of_a_record",
     head + "00000010\tR_ARM_JUMP24\thelper\n"
            "0000000000000014 R_ARM_THM_CALL    helper\n"
            "  00000018 R_ARM_THM_JUMP24  he" + std::string(1, '\0') + "lper\n",
     head + "00000010\tR_ARM_PC24  \thelper\n"
            "0000000000000014 R_ARM_PC24        helper\n"
            "  00000018 R_ARM_PC24        he" + std::string(1, '\0') + "lper\n"},
    // The unwind index's sections go, section line to blank lines, wherever they stand; the
    // listing reads as the dumper's would without them.
    {"unwind_index_sections_left_out",
     head +
         "00000010 R_ARM_CALL        helper\n"
         "\n\n"
         "RELOCATION RECORDS FOR [.ARM.exidx]:\n"
         "OFFSET   TYPE              VALUE\n"
         "00000000 R_ARM_PREL31      .text\n"
         "00000008 R_ARM_NONE        __aeabi_unwind_cpp_pr0\n"
         "00000010 R_ARM_CALL        helper\n"
         "\n\n"
         "RELOCATION RECORDS FOR [.data]:\n"
         "OFFSET   TYPE              VALUE\n"
         "00000000 R_ARM_ABS32       .bss\n"
         "\n\n"
         "RELOCATION RECORDS FOR [.ARM.exidx.text.bar]: (none)\n"
         "\n"
         "RELOCATION RECORDS FOR [.ARM.exidx.text.foo]:\r\n"
         "OFFSET   TYPE              VALUE\r\n"
         "00000000 R_ARM_PREL31      .text.foo\r\n"
         "\r\n\n",
     head +
         "00000010 R_ARM_PC24        helper\n"
         "\n\n"
         "RELOCATION RECORDS FOR [.data]:\n"
         "OFFSET   TYPE              VALUE\n"
         "00000000 R_ARM_ABS32       .bss\n"
         "\n\n"},
    // A left-out section ends at its first line that is neither a record nor blank, which may
    // start the next section; a record line after its blank lines is outside any section.
    {"left_out_section_ends_at_other_lines",
     "app.elf:     file format elf32-littlearm\n"
     "RELOCATION RECORDS FOR [.ARM.exidx]:\n"
     "OFFSET   TYPE              VALUE\n"
     "00000000 R_ARM_PREL31      .text\n"
     "RELOCATION RECORDS FOR [.text]:\n"
     "OFFSET   TYPE              VALUE\n"
     "00000010 R_ARM_CALL        helper\n"
     "\n"
     "RELOCATION RECORDS FOR [.ARM.exidx]:\n"
     "OFFSET   TYPE              VALUE\n"
     "\n"
     "00000014 R_ARM_CALL        helper\n"
     "RELOCATION RECORDS FOR [.ARM.exidx]:\n"
     "OFFSET   TYPE              VALUE\n"
     "00000000 R_ARM_PREL31      .text\n"
     "some other text\n"
     "RELOCATION RECORDS FOR [.ARM.exidx]:",
     "app.elf:     file format elf32-littlearm\n"
     "RELOCATION RECORDS FOR [.text]:\n"
     "OFFSET   TYPE              VALUE\n"
     "00000010 R_ARM_PC24        helper\n"
     "\n"
     "00000014 R_ARM_CALL        helper\n"
     "some other text\n"},
    // Only a section line of that exact name, or of a name beginning ".ARM.exidx.", is left out.
    {"other_names_kept",
     head +
         "\n"
         "RELOCATION RECORDS FOR [.ARM.exidxx]:\n"
         "OFFSET   TYPE              VALUE\n"
         "00000000 R_ARM_PREL31      .text\n"
         "\n"
         "RELOCATION RECORDS FOR [.ARM.extab]:\n"
         "OFFSET   TYPE              VALUE\n"
         "00000000 R_ARM_PREL31      .text\n"
         "\n"
         "RELOCATION RECORDS FOR [.arm.exidx]:\n"
         "OFFSET   TYPE              VALUE\n"
         "\n"
         " RELOCATION RECORDS FOR [.ARM.exidx]:\n"
         "RELOCATION RECORDS FOR [.ARM.exidx:\n"
         "OFFSET   TYPE              VALUE\n"
         "RELOCATION RECORDS FOR [.text.ARM.exidx]:\n"
         "OFFSET   TYPE              VALUE\n"
         "00000004 R_ARM_JUMP24      helper\n",
     head +
         "\n"
         "RELOCATION RECORDS FOR [.ARM.exidxx]:\n"
         "OFFSET   TYPE              VALUE\n"
         "00000000 R_ARM_PREL31      .text\n"
         "\n"
         "RELOCATION RECORDS FOR [.ARM.extab]:\n"
         "OFFSET   TYPE              VALUE\n"
         "00000000 R_ARM_PREL31      .text\n"
         "\n"
         "RELOCATION RECORDS FOR [.arm.exidx]:\n"
         "OFFSET   TYPE              VALUE\n"
         "\n"
         " RELOCATION RECORDS FOR [.ARM.exidx]:\n"
         "RELOCATION RECORDS FOR [.ARM.exidx:\n"
         "OFFSET   TYPE              VALUE\n"
         "RELOCATION RECORDS FOR [.text.ARM.exidx]:\n"
         "OFFSET   TYPE              VALUE\n"
         "00000004 R_ARM_PC24        helper\n"},
    {"nul_in_the_type_token_untouched",
     head + "00000010 R_ARM_CALL" + std::string(1, '\0') + "       helper\n", ""},
};

class ListingFilterTest : public testing::TestWithParam<Case> {};

TEST_P(ListingFilterTest, RewritesRelativeRecordsAndLeavesOutTheUnwindIndex) {
  const Case& c = GetParam();
  // An empty expectation means the listing passes unchanged.
  const std::string& expected = c.expected.empty() ? c.listing : c.expected;
  EXPECT_EQ(filter_listing(c.listing), expected);
}

INSTANTIATE_TEST_SUITE_P(Listings, ListingFilterTest, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
