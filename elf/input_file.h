// Reading an input file whole, refusing one larger than a bound, so that no size taken from the
// file itself decides how much memory is used. Every tool on the converter's side reads its
// ELF files and modules through here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "step_result.h"

// No handset module or program comes near this; a larger file is refused before it is read.
constexpr uint64_t MAX_INPUT_BYTES = 64u << 20;

// How a read of an open stream ended.
enum class StreamEnd { complete, too_large, read_error };

struct StreamBytes {
  std::vector<char> bytes;  // what was read, at most the limit
  StreamEnd end = StreamEnd::complete;
  int error_number = 0;  // for a read error
};

// The rest of the stream, at most `limit` bytes of it, read in pieces whatever the file claims
// to be (a pipe has no size); `expected`, when known, is read in one request.
StreamBytes read_stream(FILE* stream, uint64_t limit, uint64_t expected = 0);

// The named file's bytes, or "cannot open ...", "... is larger than ..." and the like.
StepResult<std::vector<char>> read_input_file(const std::string& path, uint64_t limit = MAX_INPUT_BYTES);
