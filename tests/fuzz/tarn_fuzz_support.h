// What the reporter's fuzz targets share: quiet output and a scratch directory.
#pragma once

#include <string>

// Standard output and standard error go to /dev/null unless ZELK_FUZZ_VERBOSE is set; sanitizer
// reports still reach file descriptor 2.
void quiet_reporter_output();

// Moves into a fresh scratch directory under $TMPDIR (or /tmp), where inputs, sources and
// listings are written. The fuzzer's own paths (corpus directories, inputs, the artifact prefix)
// are first made absolute, so that they still name what they named.
void enter_scratch_directory(int* argc, char*** argv);

// Writes a whole file; false when it cannot.
bool write_whole_file(const std::string& path, const std::string& bytes);
