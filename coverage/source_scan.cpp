/*
 * Makes one pass over the basic block words to build the list of source files and each one's line
 * limit. A file or function marker skips its whole record up to the closing marker. A file record
 * makes its file current, adding it if it is new. A positive line word can raise the current
 * file's limit, and any other negative word stops the run. Line words that come before the first
 * file record are ignored.
 */
#include "source_scan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "count_codec.h"
#include "flow_graph.h"
#include "run.h"

SourceFileEntry* source_files = nullptr;

size_t readable_word_count() {
  // The word count is capped by the bytes actually held: 10 bytes give 2 whole words even if the
  // count claims more.
  return std::min(block_word_count, block_words.size() / 4);
}

size_t record_end(size_t name_start, int32_t marker) {
  size_t words = readable_word_count();
  for (size_t position = name_start; position < words; ++position) {
    if (block_word(position) == marker) return position + 1;
  }
  return 0;
}

std::string_view record_name(size_t name_start, size_t end) {
  const char* text = reinterpret_cast<const char*>(block_words.data()) + 4 * name_start;
  size_t room = 4 * (end - name_start);
  const void* zero = std::memchr(text, 0, room);
  return std::string_view(text, zero ? static_cast<const char*>(zero) - text : room);
}

static SourceFileEntry* find_or_add_source_file(std::string_view name) {
  // The search is linear by name, so a file named in several records keeps one entry; a new entry
  // becomes the head.
  for (SourceFileEntry* entry = source_files; entry; entry = entry->next) {
    if (entry->name == name) return entry;
  }
  source_files = new SourceFileEntry{std::string(name), 0, source_files};
  return source_files;
}

void scan_for_source_files() {
  // The list is started empty.
  source_files = nullptr;
  SourceFileEntry* current = nullptr;
  size_t words = readable_word_count();
  size_t position = 0;
  while (position < words) {
    int32_t value = block_word(position++);
    if (value == file_name_marker || value == function_name_marker) {
      size_t end = record_end(position, value);
      if (end == 0) {
        std::fprintf(stderr, "ERROR: unterminated name record in .bb file %s\n",
                     block_file_name.c_str());
        internal_error(1201, "scan_for_source_files");
      }
      if (value == file_name_marker) current = find_or_add_source_file(record_name(position, end));
      position = end;
    } else if (value > 0) {
      // The limit is only ever raised, so line words 7 and then 3 leave a limit of 8.
      if (current && value >= current->line_limit) {
        // The limit is one past the line, which the largest word would take past 32 bits.
        if (value == std::numeric_limits<int32_t>::max()) {
          std::fprintf(stderr, "ERROR: line number %ld out of range in .bb file %s\n",
                       static_cast<long>(value), block_file_name.c_str());
          internal_error(1202, "scan_for_source_files");
        }
        // Counts are kept for every line up to the highest, so a line number that no source
        // reaches would have a file of a few bytes ask for gigabytes.
        if (value > highest_source_line) {
          std::fprintf(stderr, "ERROR: line number %ld out of range in .bb file %s\n",
                       static_cast<long>(value), block_file_name.c_str());
          internal_error(1203, "scan_for_source_files");
        }
        current->line_limit = value + 1;
      }
    } else if (value < 0) {
      // Negative words other than the two markers have no meaning in the format.
      internal_error(816, "scan_for_source_files");
    }
  }
}
