// The list of source files that the basic block file names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "block_file.h"
#include "tarn_result.h"

struct SourceFileEntry {
  std::string name;
  int32_t line_limit = 0;  // 0 until a line word is seen; then the highest line number plus 1
  size_t line_words = 0;   // the line words that name the file
};

// Newest first: the reverse of the order in which the basic block file first names the files.
using SourceFiles = std::vector<SourceFileEntry>;

// One pass over the words; the fault is the internal error of a stray negative word, a record
// never closed, or a line number whose limit does not fit 32 bits.
StepResult<SourceFiles> scan_for_source_files(const BlockWords& words, std::string_view block_file_name);
