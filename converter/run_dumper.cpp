#include "run_dumper.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "formatted.h"

namespace {

// Paths made of these characters reach the shell as they stand; any other is quoted.
bool plain_shell_word(const std::string& word) {
  if (word.empty()) return false;
  for (unsigned char c : word)
    if (!std::isalnum(c) && std::string_view("_./+-,:@%=").find(static_cast<char>(c)) ==
                                std::string_view::npos)
      return false;
  return true;
}

std::string shell_quoted(const std::string& word) {
  if (plain_shell_word(word)) return word;
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  return quoted + "'";
}

// Two conversions in one directory share the listing file; the lock on the directory keeps the
// second one waiting from its dumper run until the first has removed the file or ended.
int lock_current_directory() {
  int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;  // an unreadable directory: run unserialised rather than not at all
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  return fd;
}

// One dumper run: the table or its fault, and whether the listing stays in place for a look.
struct DumperRun {
  StepResult<RelocationTable> table;
  bool keep_listing = false;
};

DumperRun problem(std::string message, bool keep_listing = false) {
  return {fault<RelocationTable>(std::move(message)), keep_listing};
}

DumperRun report_fault(ListingResult& parsed, const std::string& dumper_command) {
  switch (parsed.fault) {
    case ListingFault::none:
      return {{std::move(parsed.table), ""}, false};
    case ListingFault::no_format_line:
      // The listing is left in place so that the dumper's output can be looked at.
      return problem(formatted("Invalid reloc file \"%s\"\nUse ld option \"--emit-relocs\"\nAnd "
                               "verify objdump command parameter \"%s\"\n",
                               LISTING_FILE_NAME, dumper_command.c_str()),
                     true);
    case ListingFault::unparsable_section_line:
      return problem(formatted("Cannot parse section name for line:\n%s\n", parsed.detail.c_str()));
    case ListingFault::unknown_section:
      return problem(formatted("Unknown section name \"%s\"\n", parsed.detail.c_str()));
    case ListingFault::unknown_type:
      return problem(formatted("Unknown type \"%s\"\n", parsed.detail.c_str()));
    case ListingFault::offset_too_large:
      return problem(formatted("Relocation offset 0x%08x reaches into the section flags in line:\n"
                               "%s\n",
                               parsed.offset, parsed.detail.c_str()));
  }
  return problem("");
}

// Parses the open listing in place. Mapping it is safe: the file is this run's own, the dumper
// has ended and the directory's lock keeps other conversions away from it.
DumperRun parse_open_listing(int fd, const std::string& dumper_command) {
  // Only a seekable listing is read: a pipe in the file's place is refused.
  off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0)
    return problem(formatted("Cannot seek to end of file \"%s\" err = %d\n", LISTING_FILE_NAME,
                             static_cast<int>(end)));
  off_t start = lseek(fd, 0, SEEK_SET);
  if (start != 0)
    return problem(formatted("Cannot seek to beginning of file \"%s\" err = %d\n",
                             LISTING_FILE_NAME, static_cast<int>(start)));
  size_t size = static_cast<size_t>(end);
  if (size == 0) {
    ListingResult parsed = parse_relocation_listing({});
    return report_fault(parsed, dumper_command);
  }
  // Mapping every page at once took 0.8 ms for a 6.6 MB listing, faulting them in one by one
  // 1.1 ms, reading it into a block of its own 4.5 ms.
  void* bytes = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  // Whatever cannot be mapped (a directory in the file's place) cannot be read either.
  if (bytes == MAP_FAILED)
    return problem(formatted("Error %d reading file \"%s\"\n", 32, LISTING_FILE_NAME), true);
  ListingResult parsed =
      parse_relocation_listing(std::string_view(static_cast<const char*>(bytes), size));
  munmap(bytes, size);
  return report_fault(parsed, dumper_command);
}

DumperRun run_dumper(const std::string& dumper_command, const std::string& elf_path) {
  std::string command = dumper_command_line(dumper_command, elf_path);
  int result = std::system(command.c_str());
  if (result != 0)
    return problem(formatted("Function \"%s\" returned %d\n", command.c_str(), result));
  int fd = open(LISTING_FILE_NAME, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return problem(formatted("Cannot open reloc file \"%s\"\n", LISTING_FILE_NAME));
  DumperRun run = parse_open_listing(fd, dumper_command);
  close(fd);
  return run;
}

}  // namespace

std::string dumper_command_line(const std::string& dumper_command, const std::string& elf_path) {
  return dumper_command + " -r " + shell_quoted(elf_path) + " > " + LISTING_FILE_NAME;
}

StepResult<RelocationTable> read_relocation_table(const std::string& dumper_command,
                                                  const std::string& elf_path) {
  int lock = lock_current_directory();
  DumperRun run = run_dumper(dumper_command, elf_path);
  // The one place where the listing file goes: after every run except those whose listing is
  // kept for a look. As "rm -f" would, it removes a file, never a directory in the file's place.
  if (!run.keep_listing) unlink(LISTING_FILE_NAME);
  if (lock >= 0) close(lock);
  return std::move(run.table);
}
