// The listing rewriting on hand-written listings: which lines change, and how.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "listing_filter.h"

namespace {

// One FilterState is carried across every line, so whether a line lies inside a section's records
// depends on the lines before it. Each line goes to the filter with its own '\n' or "\r\n" and is
// rewritten in place. With headers left at SectionHeaders{}, no record is moved to another
// section.
std::string filter_listing(const std::string& listing, const SectionHeaders& headers = {}) {
  FilterState state;
  std::string out;
  size_t pos = 0;
  while (pos < listing.size()) {
    size_t end = listing.find('\n', pos);
    // A line ends one past its '\n', or at the listing's end when the last line has none: in
    // "a\nb" the lines are "a\n" (pos 0, end 2) and "b" (pos 2, end 3), and the loop stops at pos
    // 3.
    end = end == std::string::npos ? listing.size() : end + 1;
    std::string line = listing.substr(pos, end - pos);
    filter_listing_line(state, line, headers);
    // Whatever the filter left in line is appended, so a line it emptied, as it does for the
    // unwind index sections, adds nothing to the output.
    out += line;
    pos = end;
  }
  return out;
}

// One hand-written listing and what the filter must turn it into; an empty expected stands for the
// listing itself, so no case can expect an empty output.
struct Case {
  const char* name;
  std::string listing;
  std::string expected;
};

// gtest prints a parameter through this overload, so a failing case is shown by its name rather
// than as the bytes of two listings, some of which hold NUL characters.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The dumper's preamble up to and including the first section line and its column heading, so
// record lines appended to it lie inside the records of .text.
const std::string head =
    "\n"
    "app.elf:     file format elf32-littlearm\n"
    "\n"
    "RELOCATION RECORDS FOR [.text]:\n"
    "OFFSET   TYPE              VALUE\n";

// A relative type becomes R_ARM_PC24 followed by as many blanks as it is shorter than the old
// type, so the next column keeps its place: R_ARM_THM_JUMP24 has 16 characters and R_ARM_PC24 has
// 10, so six blanks are added, and R_ARM_JUMP24 before a tab gets two. When the type is the last
// token, nothing is padded and any trailing blanks or "\r" stay. A token that only resembles a
// relative type (R_ARM_CALLX, lower case, a NUL inside) and a type name in the value column are
// left alone.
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
         "00000028 R_ARM_PREL31      __gxx_personality_v0\n"
         "0000002c R_ARM_TARGET2     _ZTI7Failure\n"
         "\n\n",
     head +
         "00000010 R_ARM_PC24        helper\n"
         "00000014 R_ARM_PC24        helper\n"
         "00000018 R_ARM_PC24        thumb_helper\n"
         "0000001c R_ARM_PC24        thumb_helper\n"
         "00000020 R_ARM_PC24        thumb_helper\n"
         "00000022 R_ARM_PC24        thumb_helper\n"
         "00000024 R_ARM_PC24        *ABS*\n"
         "00000028 R_ARM_PC24        __gxx_personality_v0\n"
         "0000002c R_ARM_PC24        _ZTI7Failure\n"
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
         "00000000 R_ARM_PC24        .text\n"
         "\n"
         "RELOCATION RECORDS FOR [.ARM.extab]:\n"
         "OFFSET   TYPE              VALUE\n"
         "00000000 R_ARM_PC24        .text\n"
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

// A line is a record only between a line that begins "RELOCATION RECORDS FOR [" and the next blank
// line, and never the line straight after the section line, where the column heading stands; a
// section line straight after records starts the next section. Sections named exactly .ARM.exidx,
// or with names beginning ".ARM.exidx.", are dropped from their section line through their blank
// lines, and "\r\n" counts as blank. The first other line ends the drop and is kept, so a record
// after those blank lines stays unchanged.
TEST_P(ListingFilterTest, RewritesRelativeRecordsAndLeavesOutTheUnwindIndex) {
  const Case& c = GetParam();
  // An empty expectation means the listing passes unchanged.
  const std::string& expected = c.expected.empty() ? c.listing : c.expected;
  // The headers are left empty, so none of these cases moves a record to another section.
  EXPECT_EQ(filter_listing(c.listing), expected);
}

// The generator names each instance after its case, so the names must stay unique and be made only
// of letters, digits and underscores, as gtest requires of test names.
INSTANTIATE_TEST_SUITE_P(Listings, ListingFilterTest, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The section table of a linked C++ program.
const SectionHeaders linked_headers = {true,
                                       {{".text", 0, true},
                                        {".preinit_array", 0x1a48, true},
                                        {".init_array", 0x1a4c, true},
                                        {".fini_array", 0x1a54, true},
                                        {".data", 0x1a58, true},
                                        {".bss", 0x2298, true},
                                        {".stab", 0, false}}};

// Records of allocated sections that the converter knows by no name become records of .text at
// their image offsets; R_ARM_TARGET1 becomes R_ARM_ABS32 wherever it stands.
TEST(ListingFilterTest, PlacesOtherAllocatedSectionsWithinText) {
  // The headers place .preinit_array, .init_array and .fini_array, which the converter has no name
  // for, so their records become records of .text at section address plus offset: the .init_array
  // word at offset 4 lies at 0x1a4c + 4 = 0x1a50. .data keeps its own section and offset 0x10
  // although it lies at 0x1a58. .debug_info and .tm_clone_table are missing from the table, and
  // the .stab entry has false as its last field, so these stay where they are.
  const std::string listing =
      "\n"
      "app.elf:     file format elf32-littlearm\n"
      "\n"
      "RELOCATION RECORDS FOR [.text]:\n"
      "OFFSET   TYPE              VALUE\n"
      "00000008 R_ARM_ABS32       .bss\n"
      "0000000c R_ARM_TARGET1     __init_array_start\n"
      "00000010 R_ARM_CALL        helper\n"
      "\n\n"
      "RELOCATION RECORDS FOR [.preinit_array]:\n"
      "OFFSET   TYPE              VALUE\n"
      "00000000 R_ARM_TARGET1     early\n"
      "\n\n"
      "RELOCATION RECORDS FOR [.init_array]:\n"
      "OFFSET   TYPE              VALUE\n"
      "00000000 R_ARM_TARGET1     _GLOBAL__sub_I_counter\n"
      "00000004 R_ARM_ABS32       _GLOBAL__sub_I_table\n"
      "\n\n"
      "RELOCATION RECORDS FOR [.fini_array]:\n"
      "OFFSET   TYPE              VALUE\n"
      "00000000 R_ARM_TARGET1     late\n"
      "\n\n"
      "RELOCATION RECORDS FOR [.data]:\n"
      "OFFSET   TYPE              VALUE\n"
      "00000010 R_ARM_TARGET1     __malloc_av_\n"
      "\n\n"
      "RELOCATION RECORDS FOR [.debug_info]:\n"
      "OFFSET   TYPE              VALUE\n"
      "00000008 R_ARM_ABS32       .debug_abbrev\n"
      "\n\n"
      "RELOCATION RECORDS FOR [.stab]:\n"
      "OFFSET   TYPE              VALUE\n"
      "00000004 R_ARM_ABS32       .text\n"
      "\n\n"
      "RELOCATION RECORDS FOR [.tm_clone_table]:\n"
      "OFFSET   TYPE              VALUE\n"
      "00000004 R_ARM_TARGET1\n";
  // R_ARM_TARGET1 is two characters longer than R_ARM_ABS32, so it gains two blanks before the
  // value column, and none in the .tm_clone_table record, where it ends the line.
  const std::string expected =
      "\n"
      "app.elf:     file format elf32-littlearm\n"
      "\n"
      "RELOCATION RECORDS FOR [.text]:\n"
      "OFFSET   TYPE              VALUE\n"
      "00000008 R_ARM_ABS32       .bss\n"
      "0000000c R_ARM_ABS32       __init_array_start\n"
      "00000010 R_ARM_PC24        helper\n"
      "\n\n"
      "RELOCATION RECORDS FOR [.text]:\n"
      "OFFSET   TYPE              VALUE\n"
      "00001a48 R_ARM_ABS32       early\n"
      "\n\n"
      "RELOCATION RECORDS FOR [.text]:\n"
      "OFFSET   TYPE              VALUE\n"
      "00001a4c R_ARM_ABS32       _GLOBAL__sub_I_counter\n"
      "00001a50 R_ARM_ABS32       _GLOBAL__sub_I_table\n"
      "\n\n"
      "RELOCATION RECORDS FOR [.text]:\n"
      "OFFSET   TYPE              VALUE\n"
      "00001a54 R_ARM_ABS32       late\n"
      "\n\n"
      "RELOCATION RECORDS FOR [.data]:\n"
      "OFFSET   TYPE              VALUE\n"
      "00000010 R_ARM_ABS32       __malloc_av_\n"
      "\n\n"
      "RELOCATION RECORDS FOR [.debug_info]:\n"
      "OFFSET   TYPE              VALUE\n"
      "00000008 R_ARM_ABS32       .debug_abbrev\n"
      "\n\n"
      // Not allocated, or not in the table: left for the converter to refuse.
      "RELOCATION RECORDS FOR [.stab]:\n"
      "OFFSET   TYPE              VALUE\n"
      "00000004 R_ARM_ABS32       .text\n"
      "\n\n"
      "RELOCATION RECORDS FOR [.tm_clone_table]:\n"
      "OFFSET   TYPE              VALUE\n"
      "00000004 R_ARM_ABS32\n";
  EXPECT_EQ(filter_listing(listing, linked_headers), expected);
  // Without a section table (a dumper that printed none), or in an object file, only the types
  // change.
  SectionHeaders object_headers = linked_headers;
  // The same table marked as not linked stands for an object file, whose record offsets count from
  // their own sections, so nothing may be moved.
  object_headers.linked = false;
  // SectionHeaders{} stands for a dumper that printed no section table; in both cases the
  // .init_array records must stay where they are.
  for (const SectionHeaders& none : {SectionHeaders{}, object_headers}) {
    std::string unmoved = filter_listing(listing, none);
    // .init_array keeps its section line, its heading and offset 0, yet its R_ARM_TARGET1 still
    // becomes R_ARM_ABS32, so the retyping does not depend on the table.
    EXPECT_NE(unmoved.find("[.init_array]:\nOFFSET   TYPE              VALUE\n00000000 R_ARM_ABS32 "), std::string::npos);
    // 0x1a4c would appear only if the first .init_array record had been moved.
    EXPECT_EQ(unmoved.find("00001a4c"), std::string::npos);
  }
}

// needs_section_headers judges one line: it is true for a section line, with or without its '\n',
// naming a section the converter does not know, such as .init_array or .text.startup. It is false
// for known names, for unwind index sections, for record lines (even R_ARM_TARGET1 ones), and for
// a section line with a leading blank, which the filter does not treat as a section line.
TEST(ListingFilterTest, NeedsSectionHeadersOnlyForSectionsTheConverterDoesNotKnow) {
  for (const char* line : {"RELOCATION RECORDS FOR [.init_array]:\n", "RELOCATION RECORDS FOR [.fini_array]:",
                           "RELOCATION RECORDS FOR [.text.startup]:\n"})
    EXPECT_TRUE(needs_section_headers(line)) << line;
  for (const char* line : {"RELOCATION RECORDS FOR [.text]:\n", "RELOCATION RECORDS FOR [.data]:\n",
                           "RELOCATION RECORDS FOR [.rodata]:\n", "RELOCATION RECORDS FOR [.debug_info]:\n",
                           "RELOCATION RECORDS FOR [.ARM.exidx]:\n", "RELOCATION RECORDS FOR [.ARM.exidx.text.f]:\n",
                           "00000000 R_ARM_TARGET1     f\n", " RELOCATION RECORDS FOR [.init_array]:\n"})
    EXPECT_FALSE(needs_section_headers(line)) << line;
}

}  // namespace
