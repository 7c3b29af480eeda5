// The source file list built from the basic block words, and the files it rejects.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "coverage_fixture.h"
#include "source_scan.h"

namespace {

// The basic block file of a description, as the run loads it.
BlockWords block_words(const std::string& description) {
  // The basic block bytes of the fixture are copied as they are; a description that fails to build
  // is recorded as a test failure, and the copy is still taken from whatever files.bb then holds.
  CoverageFiles files;
  std::string error;
  EXPECT_TRUE(build_coverage_fixture(description, &files, &error)) << error;
  return BlockWords{std::vector<unsigned char>(files.bb.begin(), files.bb.end())};
}

// Scans under the name t.bb, expects no fault, and flattens each entry into a name and its line
// limit, so that a whole list is checked with one comparison.
std::vector<std::pair<std::string, int>> scanned(const std::string& description) {
  StepResult<SourceFiles> files = scan_for_source_files(block_words(description), "t.bb");
  EXPECT_EQ(files.fault, "");
  std::vector<std::pair<std::string, int>> list;
  for (const SourceFileEntry& entry : files.value) list.emplace_back(entry.name, entry.line_limit);
  return list;
}

using List = std::vector<std::pair<std::string, int>>;

TEST(SourceScan, ListsFilesNewestFirstWithTheirHighestLine) {
  struct Case {
    const char* what;
    const char* description;
    List expected;
  };
  const Case cases[] = {
      {"one file", "file a.c\nfunction f 1\nline 3 10\nend\nline 7\n", {{"a.c", 11}}},
      {"a header named again keeps one entry covering both stretches",
       "file a.c\nfunction f 1\nline 5\nfile b.h\nline 20\nfile a.c\nline 9\nfile c.h\n"
       "file b.h\nline 30 2\n",
       {{"c.h", 0}, {"b.h", 31}, {"a.c", 10}}},
      {"names are compared as bytes", "file a.c\nline 1\nfile ./a.c\nline 2\n",
       {{"./a.c", 3}, {"a.c", 2}}},
      {"line words before the first file-name record belong to nothing",
       "function f 1\nline 99\nfile a.c\nline 4\n", {{"a.c", 5}}},
      {"a function-name record leaves the current file as it was",
       "file a.c\nfunction f 1\nline 6\n", {{"a.c", 7}}},
      // Four name bytes take a second word; a word inside a name is never judged by its value.
      {"name lengths and high bytes", "file abcd\nline 2\nword -1\nbb-bytes 61 62 ff 80 00 00 00 00\nword -1\nline 8\n",
       {{"ab\xff\x80", 9}, {"abcd", 3}}},
      {"1 to 3 bytes past the last word are ignored", "file a.c\nline 4\nbb-bytes ff ff ff",
       {{"a.c", 5}}},
      {"empty", "", {}},
      {"the highest line whose limit fits", "file a.c\nline 2147483646\n", {{"a.c", 2147483647}}},
      {"a line of no file is ignored, however large", "line 2147483647\nfile a.c\nline 2\n", {{"a.c", 3}}},
  };
  // A failing case prints its own description through c.what.
  for (const Case& c : cases) EXPECT_EQ(scanned(c.description), c.expected) << c.what;
}

// A fault holds an optional ERROR line naming t.bb, then the internal-error line of the check that
// refused the words.
TEST(SourceScanRefusal, RejectsWordsThatMakeNoRecord) {
  struct Case {
    const char* what;
    const char* description;
    const char* message;
  };
  const Case cases[] = {
      {"a stray negative word", "file a.c\nline 1\nword -3\n",
       "tarn:816: Internal compiler error in function scan_for_source_files\n"},
      {"a file-name record without its closing marker", "file a.c\nline 1\nword -1 65 0\n",
       "ERROR: unterminated name record in .bb file t.bb\n"
       "tarn:1201: Internal compiler error in function scan_for_source_files\n"},
      {"a function-name record cut before its closing marker", "function main 1\ntruncate bb -4\n",
       "ERROR: unterminated name record in .bb file t.bb\n"
       "tarn:1201: Internal compiler error in function scan_for_source_files\n"},
      {"a line whose limit would not fit", "file a.c\nline 2147483647\n",
       "ERROR: line number 2147483647 out of range in .bb file t.bb\n"
       "tarn:1202: Internal compiler error in function scan_for_source_files\n"},
      {"a stray word after a huge line", "file a.c\nline 50000000\nword -3\n",
       "tarn:816: Internal compiler error in function scan_for_source_files\n"},
  };
  // The scan is called directly rather than through scanned(), since scanned() expects an empty
  // fault.
  for (const Case& c : cases) {
    BlockWords words = block_words(c.description);
    EXPECT_EQ(scan_for_source_files(words, "t.bb").fault, c.message) << c.what;
  }
}

}  // namespace
