// The source file list built from the basic block words, and the files it rejects.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "coverage_fixture.h"
#include "flow_graph.h"
#include "run.h"
#include "source_scan.h"

namespace {

// Loads the basic block file of a description as read_files would.
void load_block_words(const std::string& description) {
  CoverageFiles files;
  std::string error;
  // ASSERT_TRUE returns only from this helper, so the calling test carries on with whatever words
  // were loaded before.
  ASSERT_TRUE(build_coverage_fixture(description, &files, &error)) << error;
  block_words.assign(files.bb.begin(), files.bb.end());
  // Whole four-byte words only: a description whose byte count leaves 1 to 3 extra bytes drops
  // them.
  block_word_count = files.bb.size() / 4;
  // This name is the one that appears in the scanner's error messages, such as "in .bb file t.bb".
  block_file_name = "t.bb";
}

// The tool scans once and keeps the list to the end; the tests scan again and again.
std::vector<std::pair<std::string, int>> scanned(const std::string& description) {
  load_block_words(description);
  scan_for_source_files();
  std::vector<std::pair<std::string, int>> list;
  // Each entry is unlinked from the head of the global list and deleted. The list is empty once
  // the loop ends, so the next scan begins from nothing.
  while (SourceFileEntry* entry = source_files) {
    list.emplace_back(entry->name, entry->line_limit);
    source_files = entry->next;
    delete entry;
  }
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
      {"the highest line a source may have", "file a.c\nline 1000000\n", {{"a.c", 1000001}}},
  };
  // The list order is the order the scanner links entries, newest file first.
  for (const Case& c : cases) EXPECT_EQ(scanned(c.description), c.expected) << c.what;
}

// Each case runs the scan in a child process. The case passes only if the child exits with code 33
// and its stderr matches the message exactly.
TEST(SourceScanDeathTest, RejectsWordsThatMakeNoRecord) {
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
      {"a line past the highest a source may have", "file a.c\nline 1000001\n",
       "ERROR: line number 1000001 out of range in .bb file t.bb\n"
       "tarn:1203: Internal compiler error in function scan_for_source_files\n"},
  };
  for (const Case& c : cases) {
    // The words are loaded in the parent before each child starts, so every case sees only its own
    // description.
    load_block_words(c.description);
    EXPECT_EXIT(scan_for_source_files(), testing::ExitedWithCode(33),
                testing::Eq(std::string(c.message)))
        << c.what;
  }
}

}  // namespace
