// The basic block file's records and the list of source files that it names.
//
// The file is a sequence of 4-byte count fields ("words"): a file-name record (-1, the name, -1),
// a function-name record (-2, the name, -2), a line word (a positive line number) or a block end
// word (0). A name is its text, a zero byte and zero padding to a whole word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "count_codec.h"
#include "flow_graph.h"

constexpr int32_t file_name_marker = -1;
constexpr int32_t function_name_marker = -2;
// The highest line number a basic block file may name; a larger one is taken as damage.
constexpr int32_t highest_source_line = 1000000;

struct SourceFileEntry {
  std::string name;
  int32_t line_limit = 0;  // 0 until a line word is seen; then the highest line number plus 1
  SourceFileEntry* next = nullptr;
};

// Newest first: the reverse of the order in which the basic block file first names the files.
extern SourceFileEntry* source_files;

void scan_for_source_files();

// The number of whole words that can be read from block_words (never more than it holds).
size_t readable_word_count();
// The decoded word at a position below readable_word_count(); inline, as every word is read in
// several passes.
inline int32_t block_word(size_t position) { return fetch_count4(block_words.data() + 4 * position); }
// The position just past the closing marker of the record whose name starts at `name_start`,
// or 0 when no closing marker comes before the last word (an opening marker precedes every name,
// so 0 is never a real answer).
size_t record_end(size_t name_start, int32_t marker);
// The text of the name that starts at `name_start`, up to its zero byte; the record must have
// been checked with record_end, whose closing marker holds a zero byte that ends the text.
std::string_view record_name(size_t name_start, size_t end);
