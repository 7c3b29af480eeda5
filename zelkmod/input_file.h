// Reading an input file whole, refusing one larger than a bound, so that no size taken from the
// file itself decides how much memory is used.
#pragma once

#include <cstdint>
#include <string>

struct InputFile {
  std::string bytes;
  std::string error;  // the message when the file could not be read; empty otherwise
};

// No handset module comes near this; a larger file is refused before it is read.
constexpr uint64_t MAX_INPUT_BYTES = 64u << 20;

InputFile read_input_file(const std::string& path, uint64_t limit = MAX_INPUT_BYTES);
