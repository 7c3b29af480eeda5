#include "source_scan.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "internal_checks.h"

StepResult<SourceFiles> scan_for_source_files(const BlockWords& words, std::string_view block_file_name) {
  SourceFiles files;  // in the order of first naming until the end
  constexpr size_t none = static_cast<size_t>(-1);
  size_t current = none;
  size_t count = words.word_count();
  for (size_t position = 0; position < count;) {
    BlockRecord record = read_block_record(words, position);
    position = record.next;
    switch (record.kind) {
      case RecordKind::file_name: {
        // Newest first, as the list is searched.
        auto found = std::find_if(files.rbegin(), files.rend(),
                                  [&](const SourceFileEntry& entry) { return entry.name == record.name; });
        if (found != files.rend()) {
          current = static_cast<size_t>(files.rend() - found) - 1;
        } else {
          files.push_back(SourceFileEntry{std::string(record.name)});
          current = files.size() - 1;
        }
        break;
      }
      case RecordKind::function_name:
      case RecordKind::block_end:
        break;
      case RecordKind::line:
        // A line word before any file-name record belongs to no file.
        if (current == none) break;
        ++files[current].line_words;
        if (record.value >= files[current].line_limit) {
          // The limit is one past the line, which the largest word would take past 32 bits.
          if (record.value == std::numeric_limits<int32_t>::max())
            return fault<SourceFiles>(internal_error(Check::line_limit_beyond_32_bits, block_file_name));
          files[current].line_limit = record.value + 1;
        }
        break;
      case RecordKind::stray:
        return fault<SourceFiles>(internal_error(Check::stray_negative_word, block_file_name));
      case RecordKind::unterminated:
        return fault<SourceFiles>(internal_error(Check::unterminated_record_in_scan, block_file_name));
    }
  }
  std::reverse(files.begin(), files.end());
  return {std::move(files), {}};
}
