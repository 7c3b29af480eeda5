#include "relocation_listing.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "fail.h"

namespace {

// The listing is scanned as C text, so a line ends for the scans at its first NUL byte.
std::string_view as_text(std::string_view line) { return line.substr(0, line.find('\0')); }

// White space as the scans see it: the tool never sets a locale, so these six characters.
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The run of non-blank characters at or after position `from`, blanks before it skipped.
std::string_view token_at(std::string_view text, size_t from) {
  while (from < text.size() && is_blank(text[from])) ++from;
  size_t end = from;
  while (end < text.size() && !is_blank(text[end])) ++end;
  return text.substr(from, end - from);
}

// The bracketed name token of a section line: the literal words must match from the first
// character, each blank of them matching any run of white space, even none.
std::optional<std::string_view> section_name_token(std::string_view line) {
  int after_bracket = -1;
  std::sscanf(std::string(as_text(line)).c_str(), "RELOCATION RECORDS FOR [%n", &after_bracket);
  if (after_bracket < 0) return std::nullopt;
  std::string_view token = token_at(as_text(line), static_cast<size_t>(after_bracket));
  if (token.empty()) return std::nullopt;
  return token;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A record line, as text (up to its first NUL): an offset of up to 8 hexadecimal digits and,
// after white space, a type token.
// The dumper writes every offset as 8 digits and a blank, which is read here directly; any
// other line goes through the scan, which also takes signs, "0x" and shorter numbers.
bool scan_record(std::string_view text, uint32_t& offset, std::string_view& type) {
  size_t from = 0;
  while (from < text.size() && is_blank(text[from])) ++from;
  uint32_t number = 0;
  size_t digits = 0;
  for (; digits < 8 && from + digits < text.size(); ++digits) {
    int digit = hex_digit(text[from + digits]);
    if (digit < 0) break;
    number = number << 4 | static_cast<uint32_t>(digit);
  }
  size_t after_number = from + digits;
  if (digits == 8 && after_number < text.size() &&
      is_blank(text[after_number])) {
    type = token_at(text, after_number);
    offset = number;
    return !type.empty();
  }
  unsigned int scanned = 0;
  int after_scan = -1;
  if (std::sscanf(std::string(text).c_str(), "%8x %n", &scanned, &after_scan) != 1 || after_scan < 0)
    return false;
  type = token_at(text, static_cast<size_t>(after_scan));
  offset = scanned;
  return !type.empty();
}

// The listing in memory, handed out one line at a time.
struct ListingText {
  std::string bytes;
  size_t next = 0;
  bool read_error = false;  // the read stopped at an error after `bytes`
};

// The whole listing at once: reading it in large pieces costs far less than a call per byte.
ListingText read_listing_text(FILE* listing) {
  ListingText text;
  // A regular file's size lets most of the listing arrive in one read, into a buffer that is
  // never regrown; whatever follows (a file still growing, a stream) comes in pieces.
  struct stat status;
  int descriptor = fileno(listing);
  if (descriptor >= 0 && fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    text.bytes.resize(static_cast<size_t>(status.st_size));
    text.bytes.resize(std::fread(text.bytes.data(), 1, text.bytes.size(), listing));
  }
  char piece[1 << 16];
  size_t got;
  while (!std::ferror(listing) && (got = std::fread(piece, 1, sizeof piece, listing)) > 0)
    text.bytes.append(piece, got);
  text.read_error = std::ferror(listing) != 0;
  return text;
}

// One line, its line end included when there is one; false after the last. A read error is
// reported where a line-by-line read would meet it: at the line that it cuts short, or where
// the lines run out.
bool next_listing_line(ListingText& text, std::string_view& line, const char* file_name) {
  std::string_view rest = std::string_view(text.bytes).substr(text.next);
  size_t line_end = rest.find('\n');
  if (text.read_error && line_end == std::string_view::npos)
    fail("Error %d reading file \"%s\"\n", 32, file_name);
  if (rest.empty()) return false;
  line = rest.substr(0, line_end == std::string_view::npos ? rest.size() : line_end + 1);
  text.next += line.size();
  return true;
}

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

void remove_listing() { std::remove(LISTING_FILE_NAME); }

// Two conversions in one directory share the listing file; the lock on the directory keeps the
// second one waiting from its dumper run until the first has removed the file or ended.
int lock_current_directory() {
  int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;  // an unreadable directory: run unserialised rather than not at all
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  return fd;
}

}  // namespace

bool read_listing_line(std::string& line, FILE* listing, const char* file_name) {
  line.clear();
  int c;
  while ((c = std::getc(listing)) != EOF) {
    line += static_cast<char>(c);
    if (c == '\n') return true;
  }
  if (std::ferror(listing)) fail("Error %d reading file \"%s\"\n", 32, file_name);
  return !line.empty();
}

ListingResult parse_relocation_listing(FILE* listing, const char* file_name) {
  ListingResult result;
  ListingState state = ListingState::before_format;
  uint32_t section_flag = 0;
  ListingText listing_text = read_listing_text(listing);
  std::string_view line;
  while (next_listing_line(listing_text, line, file_name)) {
    std::string_view text = as_text(line);
    switch (state) {
      case ListingState::before_format:
        if (text.find("elf32-littlearm") != std::string_view::npos)
          state = ListingState::between_sections;
        break;

      case ListingState::between_sections: {
        if (text.find("RELOCATION RECORDS FOR") == std::string_view::npos) break;
        std::optional<std::string_view> name = section_name_token(line);
        if (!name) {
          result.fault = ListingFault::unparsable_section_line;
          result.detail = std::string(line);
          return result;
        }
        if (*name == ".text]:") section_flag = TEXT_FLAG;
        else if (*name == ".data]:") section_flag = DATA_FLAG;
        else if (*name == ".rodata]:") section_flag = RODATA_FLAG;
        else if (name->find(".debug") != std::string_view::npos) break;
        else {
          result.fault = ListingFault::unknown_section;
          result.detail = std::string(*name);
          return result;
        }
        // The dumper's column heading follows; it is skipped unseen.
        next_listing_line(listing_text, line, file_name);
        state = ListingState::in_records;
        break;
      }

      case ListingState::in_records: {
        uint32_t offset = 0;
        std::string_view type;
        if (!scan_record(text, offset, type)) {
          state = ListingState::between_sections;
          break;
        }
        if (type == "R_ARM_ABS32") {
          // Larger offsets would run into the section flags.
          if (offset >= RODATA_FLAG) {
            result.fault = ListingFault::offset_too_large;
            result.detail = std::string(line);
            result.offset = offset;
            return result;
          }
          result.table.words.push_back(section_flag | offset);
        } else if (type != "R_ARM_PC24" && type != "R_ARM_PLT32") {
          result.fault = ListingFault::unknown_type;
          result.detail = std::string(type);
          return result;
        }
        break;
      }
    }
  }
  if (state == ListingState::before_format) result.fault = ListingFault::no_format_line;
  return result;
}

std::string dumper_command_line(const std::string& dumper_command, const std::string& elf_path) {
  return dumper_command + " -r " + shell_quoted(elf_path) + " > " + LISTING_FILE_NAME;
}

RelocationTable read_relocation_table(const std::string& dumper_command, const char* elf_path) {
  int lock = lock_current_directory();

  std::string command = dumper_command_line(dumper_command, elf_path);
  int result = std::system(command.c_str());
  if (result != 0) {
    remove_listing();
    fail("Function \"%s\" returned %d\n", command.c_str(), result);
  }

  FILE* listing = std::fopen(LISTING_FILE_NAME, "r");
  if (!listing) {
    remove_listing();
    fail("Cannot open reloc file \"%s\"\n", LISTING_FILE_NAME);
  }
  // Only a seekable listing is read: a pipe or device in the file's place is refused.
  int seek_result = std::fseek(listing, 0, SEEK_END);
  if (seek_result != 0) {
    std::fclose(listing);
    remove_listing();
    fail("Cannot seek to end of file \"%s\" err = %d\n", LISTING_FILE_NAME, seek_result);
  }
  seek_result = std::fseek(listing, 0, SEEK_SET);
  if (seek_result != 0) {
    std::fclose(listing);
    remove_listing();
    fail("Cannot seek to beginning of file \"%s\" err = %d\n", LISTING_FILE_NAME, seek_result);
  }

  ListingResult parsed = parse_relocation_listing(listing, LISTING_FILE_NAME);
  if (parsed.fault == ListingFault::no_format_line)
    // The listing is left in place so that the dumper's output can be looked at.
    fail("Invalid reloc file \"%s\"\nUse ld option \"--emit-relocs\"\nAnd verify objdump command "
         "parameter \"%s\"\n",
         LISTING_FILE_NAME, dumper_command.c_str());
  std::fclose(listing);
  remove_listing();
  switch (parsed.fault) {
    case ListingFault::unparsable_section_line:
      fail("Cannot parse section name for line:\n%s\n", parsed.detail.c_str());
    case ListingFault::unknown_section:
      fail("Unknown section name \"%s\"\n", parsed.detail.c_str());
    case ListingFault::unknown_type:
      fail("Unknown type \"%s\"\n", parsed.detail.c_str());
    case ListingFault::offset_too_large:
      fail("Relocation offset 0x%08x reaches into the section flags in line:\n%s\n", parsed.offset,
           parsed.detail.c_str());
    case ListingFault::none:
    case ListingFault::no_format_line:
      break;
  }
  if (lock >= 0) close(lock);
  return std::move(parsed.table);
}
