// zelkpack-reloc-filter: runs an object-file dumper and copies its relocation listing, with the
// records of relative calls and jumps given the one relative type that zelkpack knows, R_ARM_PC24,
// R_ARM_TARGET1 given as R_ARM_ABS32, the records of other allocated sections given as records of
// .text, and the unwind index's relocation sections left out.
// Used as zelkpack's dumper command: zelkpack app.elf app.mod "zelkpack-reloc-filter arm-none-eabi-objdump"
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dumper_process.h"
#include "filter_fault.h"
#include "listing_filter.h"

namespace {

const char* const USAGE =
    "Usage: zelkpack-reloc-filter DUMPER [ARGUMENT...]\n"
    "Runs DUMPER with the ARGUMENTs and copies its relocation listing to standard output, with\n"
    "the records of relative calls and jumps (R_ARM_CALL, R_ARM_JUMP24, R_ARM_THM_CALL,\n"
    "R_ARM_THM_JUMP24, R_ARM_THM_JUMP11, R_ARM_THM_JUMP8), of R_ARM_V4BX and of R_ARM_PREL31\n"
    "given the type R_ARM_PC24, R_ARM_TARGET1 records given the type R_ARM_ABS32, the records of\n"
    "other allocated sections of a linked file (.init_array, .fini_array, ...) given as records\n"
    "of .text at their image offsets (from the section headers, read by running DUMPER again\n"
    "with the ARGUMENTs and -f -h), and the relocation sections of the unwind index\n"
    "(.ARM.exidx, .ARM.exidx.*) left out. The exit status is the dumper's.\n"
    "Example: zelkpack app.elf app.mod \"zelkpack-reloc-filter arm-none-eabi-objdump\"\n";

struct Copy {
  FilterState state;
  std::string line;
  char** dumper_argv = nullptr;
  SectionHeaders headers;  // read at the first section that needs them
  bool headers_read = false;
  bool write_failed = false;
  int write_error = 0;
};

// Every fault ends the filter here, as soon as it is met: its message on standard error and its
// status. The dumper is not waited for.
[[noreturn]] void end_filter(const std::string& fault, int status) {
  std::fwrite(fault.data(), 1, fault.size(), stderr);
  std::exit(status);
}

template <typename T>
T or_end_filter(StepResult<T> result) {
  if (failed(result)) end_filter(result.fault, result.status);
  return std::move(result.value);
}

// The dumper run once more with "-f -h" after the arguments it was given: the file's flags and
// its section table. A dumper that fails gives no table, and the records stay as they are.
StepResult<SectionHeaders> read_dumper_headers(char** dumper_argv) {
  std::vector<char*> argv;
  for (char** arg = dumper_argv; *arg; ++arg) argv.push_back(*arg);
  std::string file_flags = "-f", headers = "-h";
  argv.push_back(file_flags.data());
  argv.push_back(headers.data());
  argv.push_back(nullptr);
  StepResult<std::string> output = dumper_output(argv.data());
  if (failed(output)) return fault_of<SectionHeaders>(output);
  return {read_section_headers(output.value), {}};
}

StepResult<Done> emit_line(Copy& copy) {
  if (!copy.headers_read && needs_section_headers(copy.line)) {
    StepResult<SectionHeaders> headers = read_dumper_headers(copy.dumper_argv);
    if (failed(headers)) return fault_of<Done>(headers);
    copy.headers = std::move(headers.value);
    copy.headers_read = true;
  }
  filter_listing_line(copy.state, copy.line, copy.headers);
  if (copy.write_failed) return {};
  if (std::fwrite(copy.line.data(), 1, copy.line.size(), stdout) != copy.line.size()) {
    copy.write_failed = true;
    copy.write_error = errno;
  }
  return {};
}

// Copies the whole listing, line by line; a line may be of any length and hold any bytes.
// A write failure is remembered and the rest of the listing drained, so the dumper can end; any
// other fault stops the copy at once.
StepResult<Done> copy_listing(int listing_fd, Copy& copy) {
  char buffer[65536];
  for (;;) {
    ssize_t got = read(listing_fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      return fault<Done>(FILTER_FAILURE_STATUS, filter_message("cannot read the listing: %s\n", std::strerror(errno)));
    if (got == 0) break;
    const char* start = buffer;
    const char* end = buffer + got;
    while (start < end) {
      const char* line_end = static_cast<const char*>(std::memchr(start, '\n', size_t(end - start)));
      const char* piece_end = line_end ? line_end + 1 : end;
      copy.line.append(start, size_t(piece_end - start));
      start = piece_end;
      if (line_end) {
        if (StepResult<Done> emitted = emit_line(copy); failed(emitted)) return emitted;
        copy.line.clear();
      }
    }
  }
  // The last line may have no line end.
  if (!copy.line.empty()) return emit_line(copy);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(USAGE, stderr);
    return USAGE_STATUS;
  }
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::fputs(USAGE, stdout);
    return HELP_STATUS;
  }

  // The dumper runs with everything after the filter's own name.
  DumperProcess dumper = or_end_filter(start_dumper(argv + 1));
  Copy copy;
  copy.dumper_argv = argv + 1;
  or_end_filter(copy_listing(dumper.listing_fd, copy));
  close(dumper.listing_fd);
  if (!copy.write_failed && std::fflush(stdout) != 0) {
    copy.write_failed = true;
    copy.write_error = errno;
  }
  int status = or_end_filter(wait_for_dumper(dumper.pid));
  if (copy.write_failed)
    end_filter(filter_message("cannot write the listing: %s\n", std::strerror(copy.write_error)), FILTER_FAILURE_STATUS);
  return status;
}
