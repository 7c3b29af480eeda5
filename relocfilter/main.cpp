// zelkpack-reloc-filter: runs an object-file dumper and copies its relocation listing, with the
// records of relative calls and jumps given the one relative type that zelkpack knows, R_ARM_PC24,
// and the unwind index's relocation sections left out.
// Used as zelkpack's dumper command: zelkpack app.elf app.mod "zelkpack-reloc-filter arm-none-eabi-objdump"
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "dumper_process.h"
#include "filter_exit.h"
#include "listing_filter.h"

namespace {

const char* const USAGE =
    "Usage: zelkpack-reloc-filter DUMPER [ARGUMENT...]\n"
    "Runs DUMPER with the ARGUMENTs and copies its relocation listing to standard output, with\n"
    "the records of relative calls and jumps (R_ARM_CALL, R_ARM_JUMP24, R_ARM_THM_CALL,\n"
    "R_ARM_THM_JUMP24, R_ARM_THM_JUMP11, R_ARM_THM_JUMP8) and of R_ARM_V4BX given the type\n"
    "R_ARM_PC24, and the relocation sections of the unwind index (.ARM.exidx, .ARM.exidx.*)\n"
    "left out. The exit status is the dumper's.\n"
    "Example: zelkpack app.elf app.mod \"zelkpack-reloc-filter arm-none-eabi-objdump\"\n";

struct Copy {
  ListingPlace place = ListingPlace::outside_sections;
  std::string line;
  bool write_failed = false;
  int write_error = 0;
};

void emit_line(Copy& copy) {
  filter_listing_line(copy.place, copy.line);
  if (copy.write_failed) return;
  if (std::fwrite(copy.line.data(), 1, copy.line.size(), stdout) != copy.line.size()) {
    copy.write_failed = true;
    copy.write_error = errno;
  }
}

// Copies the whole listing, line by line; a line may be of any length and hold any bytes.
// A write failure is remembered and the rest of the listing drained, so the dumper can end.
void copy_listing(int listing_fd, Copy& copy) {
  char buffer[65536];
  for (;;) {
    ssize_t got = read(listing_fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) filter_exit(FILTER_FAILURE_STATUS, "cannot read the listing: %s\n", std::strerror(errno));
    if (got == 0) break;
    const char* start = buffer;
    const char* end = buffer + got;
    while (start < end) {
      const char* line_end = static_cast<const char*>(std::memchr(start, '\n', size_t(end - start)));
      const char* piece_end = line_end ? line_end + 1 : end;
      copy.line.append(start, size_t(piece_end - start));
      start = piece_end;
      if (line_end) {
        emit_line(copy);
        copy.line.clear();
      }
    }
  }
  // The last line may have no line end.
  if (!copy.line.empty()) emit_line(copy);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(USAGE, stderr);
    return USAGE_STATUS;
  }
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::fputs(USAGE, stdout);
    return 0;
  }

  // The dumper runs with everything after the filter's own name.
  DumperProcess dumper = start_dumper(argv + 1);
  Copy copy;
  copy_listing(dumper.listing_fd, copy);
  close(dumper.listing_fd);
  if (!copy.write_failed && std::fflush(stdout) != 0) {
    copy.write_failed = true;
    copy.write_error = errno;
  }
  int status = wait_for_dumper(dumper.pid);
  if (copy.write_failed)
    filter_exit(FILTER_FAILURE_STATUS, "cannot write the listing: %s\n", std::strerror(copy.write_error));
  return status;
}
