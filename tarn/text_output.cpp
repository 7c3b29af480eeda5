/*
 * Buffers text in TextOutput and writes it in pieces of text_piece_size; a short write only sets
 * the flag that flush_text reports.
 */
#include "text_output.h"

#include <algorithm>
#include <cstring>

namespace {

void write_waiting(TextOutput& out) {
  if (out.used > 0 && std::fwrite(out.bytes.data(), 1, out.used, out.stream) != out.used) out.failed = true;
  out.used = 0;
}

}  // namespace

void put_text(TextOutput& out, std::string_view text) {
  while (!text.empty()) {
    // Flushed only when full, so long text is copied in several pieces.
    if (out.used >= text_piece_size) write_waiting(out);
    size_t length = std::min(text.size(), text_piece_size - out.used);
    std::memcpy(out.bytes.data() + out.used, text.data(), length);
    out.used += length;
    text.remove_prefix(length);
  }
}

bool flush_text(TextOutput& out) {
  write_waiting(out);
  return !out.failed;
}
