/*
 * Reads a file or stream whole into a FileBytes buffer, stopping at a byte limit. read_input_file
 * opens the path, refuses a directory, hands the stream to read_stream and turns the StreamEnd it
 * returns into a StepResult message.
 */
#include "input_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

StreamBytes read_stream(FILE* stream, uint64_t limit, uint64_t expected) {
  StreamBytes read;
  // Without an expected size the reads go in 64 KiB pieces. The buffer grows by a piece before
  // each fread and shrinks back to what arrived, and a short read ends the loop.
  const uint64_t piece = expected > 0 ? expected : 65536;
  while (read.bytes.size() < limit) {
    size_t at = read.bytes.size();
    size_t want = static_cast<size_t>(std::min<uint64_t>(piece, limit - at));
    read.bytes.resize(at + want);
    size_t got = std::fread(read.bytes.data() + at, 1, want, stream);
    read.bytes.resize(at + got);
    if (got < want) break;
  }
  // At the limit, one more byte tells a longer stream.
  char past;
  // Reaching the limit is not an error in itself: a file of exactly `limit` bytes still ends
  // complete.
  if (read.bytes.size() == limit && std::fread(&past, 1, 1, stream) == 1) {
    read.end = StreamEnd::too_large;
  } else if (std::ferror(stream)) {
    read.end = StreamEnd::read_error;
    read.error_number = errno;
  }
  return read;
}

StepResult<FileBytes> read_input_file(const std::string& path, uint64_t limit) {
  FILE* stream = std::fopen(path.c_str(), "rb");
  if (!stream) return fault<FileBytes>("cannot open \"" + path + "\": " + std::strerror(errno));
  struct stat st;
  if (fstat(fileno(stream), &st) != 0 || S_ISDIR(st.st_mode)) {
    std::fclose(stream);
    return fault<FileBytes>("cannot read \"" + path + "\": not a file");
  }
  StreamBytes read = read_stream(stream, limit);
  std::fclose(stream);
  switch (read.end) {
    case StreamEnd::complete: return {std::move(read.bytes), ""};
    case StreamEnd::too_large:
      // limit >> 20 is the limit in MiB, rounded down, so the default 64 << 20 prints 64.
      return fault<FileBytes>("\"" + path + "\" is larger than " + std::to_string(limit >> 20) +
                                      " MiB; no module or program for a handset is");
    case StreamEnd::read_error: break;
  }
  return fault<FileBytes>("cannot read \"" + path + "\": " + std::strerror(read.error_number));
}
