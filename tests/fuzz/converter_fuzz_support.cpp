/*
 * Silences stderr unless ZELK_FUZZ_VERBOSE is set, and opens a cookie stream over a heap Sink that
 * counts bytes without storing them; closing the stream deletes the Sink.
 */
#include "converter_fuzz_support.h"

#include <cstdint>
#include <cstdlib>

void quiet_converter_output() {
  if (std::getenv("ZELK_FUZZ_VERBOSE")) return;
  if (FILE* null = std::fopen("/dev/null", "w")) stderr = null;
}

namespace {

struct Sink {
  size_t limit;
  off64_t position;
};

ssize_t sink_write(void* cookie, const char*, size_t size) {
  Sink* sink = static_cast<Sink*>(cookie);
  // A negative position or a write ending past limit returns 0: with limit 8 and position 6, a
  // 4-byte write ends at 10, which is past 8, so it fails.
  if (sink->position < 0 || static_cast<uint64_t>(sink->position) + size > sink->limit) return 0;
  sink->position += static_cast<off64_t>(size);
  return static_cast<ssize_t>(size);
}

int sink_seek(void* cookie, off64_t* offset, int whence) {
  Sink* sink = static_cast<Sink*>(cookie);
  if (whence != SEEK_SET) return -1;  // the module writer only places bytes at positions
  sink->position = *offset;
  return 0;
}

int sink_close(void* cookie) {
  delete static_cast<Sink*>(cookie);
  return 0;
}

}  // namespace

FILE* open_module_sink(size_t limit) {
  cookie_io_functions_t functions{nullptr, sink_write, sink_seek, sink_close};
  return fopencookie(new Sink{limit, 0}, "w", functions);
}
