// The basic block file, held in memory, and the one reader of its records.
//
// The file is a sequence of 4-byte count fields ("words"): a file-name record (-1, the name, -1),
// a function-name record (-2, the name, -2), a line word (a positive line number) or a block end
// word (0). A name is its text, a zero byte and zero padding to a whole word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "count_codec.h"
#include "input_files.h"
#include "tarn_result.h"

constexpr int32_t file_name_marker = -1;
constexpr int32_t function_name_marker = -2;

// The file's bytes exactly as stored; the words are the whole 4-byte fields among them.
struct BlockWords {
  std::vector<unsigned char> bytes;
  size_t word_count() const { return bytes.size() / 4; }
  int32_t word(size_t position) const { return fetch_count4(bytes.data() + 4 * position); }
};

// The whole basic block file in one read; the fault of a file whose size cannot be taken or that
// cannot be read.
StepResult<BlockWords> load_block_file(const InputFiles& inputs);

enum class RecordKind : uint8_t {
  file_name,
  function_name,
  block_end,
  line,          // `value` is the line number
  stray,         // a negative word other than the two markers
  unterminated,  // a name record whose closing marker never comes
};

struct BlockRecord {
  RecordKind kind;
  int32_t value;          // the word that starts the record
  size_t next;            // the position after the record
  std::string_view name;  // the text of a file or function name, up to its zero byte
};

// The position just past the closing marker of the record whose name starts at `name_start`,
// or 0 when no closing marker comes before the last word.
inline size_t record_end(const BlockWords& words, size_t name_start, int32_t marker) {
  size_t count = words.word_count();
  for (size_t position = name_start; position < count; ++position)
    if (words.word(position) == marker) return position + 1;
  return 0;
}

// The record that starts at `position`, which is below words.word_count(). Inline: every walk
// reads every word through it.
inline BlockRecord read_block_record(const BlockWords& words, size_t position) {
  int32_t value = words.word(position);
  size_t next = position + 1;
  if (value > 0) return {RecordKind::line, value, next, {}};
  if (value == 0) return {RecordKind::block_end, value, next, {}};
  if (value != file_name_marker && value != function_name_marker) return {RecordKind::stray, value, next, {}};
  size_t end = record_end(words, next, value);
  if (end == 0) return {RecordKind::unterminated, value, words.word_count(), {}};
  // The closing marker holds a zero byte, so the text always ends inside the record.
  const char* text = reinterpret_cast<const char*>(words.bytes.data()) + 4 * next;
  size_t room = 4 * (end - next);
  const void* zero = std::memchr(text, 0, room);
  std::string_view name(text, zero ? static_cast<size_t>(static_cast<const char*>(zero) - text) : room);
  return {value == file_name_marker ? RecordKind::file_name : RecordKind::function_name, value, end, name};
}
