// The basic block file: loaded whole, and read record by record.
#include "block_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "count_codec.h"
#include "process.h"

namespace {

// The words stored as 4-byte count fields, with `tail` bytes after them.
BlockWords words_of(const std::vector<int32_t>& values, const std::string& tail = "") {
  BlockWords words;
  for (int32_t value : values) {
    unsigned char field[4];
    store_count(value, field, 4);
    words.bytes.insert(words.bytes.end(), field, field + 4);
  }
  words.bytes.insert(words.bytes.end(), tail.begin(), tail.end());
  return words;
}

// A name's text, its zero byte and zero padding as words: "ab" is one word, "abcd" two.
int32_t text_word(const char (&four)[5]) {
  return fetch_count4(reinterpret_cast<const unsigned char*>(four));
}

TEST(LoadBlockFile, TheWholeFileOrTheFaultOfOneWithoutSize) {
  struct Case {
    const char* what;
    std::string bytes;  // written to the file, which is named as it is unless `unsized`
    bool unsized;
    std::string fault;
  };
  TempDir dir;
  const std::string name = dir.file("foo.bb");
  const Case cases[] = {
      {"an empty file gives no words", "", false, ""},
      {"bytes past the last word are kept", std::string("\x05\0\0\0\x07\x08\x09", 7), false, ""},
      {"a file whose size cannot be taken", "", true, "Could not take the size of basic block file /nonexistent/foo.bb.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(name, c.bytes);
    InputFiles inputs;
    inputs.block_file_name = c.unsized ? "/nonexistent/foo.bb" : name;
    inputs.block_file.reset(std::fopen(name.c_str(), "r"));
    StepResult<BlockWords> loaded = load_block_file(inputs);
    EXPECT_EQ(loaded.fault, c.fault);
    if (!c.fault.empty()) continue;
    EXPECT_EQ(std::string(loaded.value.bytes.begin(), loaded.value.bytes.end()), c.bytes);
    EXPECT_EQ(loaded.value.word_count(), c.bytes.size() / 4);
  }
}

TEST(ReadBlockRecord, EachWordStartsTheRecordItsValueNames) {
  struct Case {
    const char* what;
    BlockWords words;
    size_t position;
    RecordKind kind;
    size_t next;
    std::string name;
  };
  const Case cases[] = {
      {"a line word", words_of({7}), 0, RecordKind::line, 1, ""},
      {"a block end word", words_of({0}), 0, RecordKind::block_end, 1, ""},
      {"a negative word other than the markers", words_of({-3}), 0, RecordKind::stray, 1, ""},
      {"a file name", words_of({-1, text_word("ab\0\0"), -1, 4}), 0, RecordKind::file_name, 3, "ab"},
      {"a function name of two words", words_of({-2, text_word("abcd"), 0, -2}), 0, RecordKind::function_name, 4,
       "abcd"},
      // The marker's field is 01 00 00 80: its zero byte ends the text.
      {"a name without a zero byte of its own runs into its closing marker",
       words_of({-1, text_word("abcd"), -1}), 0, RecordKind::file_name, 3, "abcd\x01"},
      {"a record read from inside the words", words_of({5, -2, 0, -2}), 1, RecordKind::function_name, 4, ""},
      {"a name never closed", words_of({-1, text_word("ab\0\0"), -2}), 0, RecordKind::unterminated, 3, ""},
      {"a closing marker only in the bytes past the last word", words_of({-1}, "\xff\xff\xff"), 0,
       RecordKind::unterminated, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlockRecord record = read_block_record(c.words, c.position);
    EXPECT_EQ(record.kind, c.kind);
    EXPECT_EQ(record.next, c.next);
    EXPECT_EQ(record.name, c.name);
  }
}

}  // namespace
