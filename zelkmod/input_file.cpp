/*
 * Opens the file in binary mode, refuses a directory, then reads it in 64 KiB pieces until end of
 * file or until the next piece would pass the limit. On any failure, error holds a message and
 * bytes is left empty, so a caller needs to check error alone.
 */
#include "input_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

InputFile read_input_file(const std::string& path, uint64_t limit) {
  InputFile file;
  FILE* stream = std::fopen(path.c_str(), "rb");
  if (!stream) {
    file.error = "cannot open \"" + path + "\": " + std::strerror(errno);
    return file;
  }
  struct stat st;
  if (fstat(fileno(stream), &st) != 0 || S_ISDIR(st.st_mode)) {
    file.error = "cannot read \"" + path + "\": not a file";
    std::fclose(stream);
    return file;
  }
  // Read in pieces, whatever the file claims to be (a pipe has no size), and stop past the limit.
  char piece[65536];
  size_t got;
  while ((got = std::fread(piece, 1, sizeof piece, stream)) > 0) {
    // The test comes before the append, so a file of exactly limit bytes is accepted. With the
    // default limit, limit >> 20 gives 64 and the message names 64 MiB.
    if (file.bytes.size() + got > limit) {
      file.error = "\"" + path + "\" is larger than " + std::to_string(limit >> 20) +
                   " MiB; no module or program for a handset is";
      break;
    }
    file.bytes.append(piece, got);
  }
  if (file.error.empty() && std::ferror(stream))
    file.error = "cannot read \"" + path + "\": " + std::strerror(errno);
  std::fclose(stream);
  // A partial read is discarded, so bytes never holds part of a file.
  if (!file.error.empty()) file.bytes.clear();
  return file;
}
