#include "relocation_listing.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "fail.h"

namespace {

// The listing is scanned as C text, so a line ends for the scans at its first NUL byte.
std::string_view as_text(const std::string& line) { return std::string_view(line.c_str()); }

// The run of non-blank characters at or after position `from`, blanks before it skipped.
std::string_view token_at(std::string_view text, size_t from) {
  while (from < text.size() && std::isspace(static_cast<unsigned char>(text[from]))) ++from;
  size_t end = from;
  while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
  return text.substr(from, end - from);
}

// The bracketed name token of a section line: the literal words must match from the first
// character, each blank of them matching any run of white space, even none.
std::optional<std::string_view> section_name_token(const std::string& line) {
  int after_bracket = -1;
  std::sscanf(line.c_str(), "RELOCATION RECORDS FOR [%n", &after_bracket);
  if (after_bracket < 0) return std::nullopt;
  std::string_view token = token_at(as_text(line), static_cast<size_t>(after_bracket));
  if (token.empty()) return std::nullopt;
  return token;
}

// A record line: an offset of up to 8 hexadecimal digits and, after white space, a type token.
bool scan_record(const std::string& line, uint32_t& offset, std::string_view& type) {
  unsigned int number = 0;
  int after_number = -1;
  if (std::sscanf(line.c_str(), "%8x %n", &number, &after_number) != 1 || after_number < 0)
    return false;
  type = token_at(as_text(line), static_cast<size_t>(after_number));
  offset = number;
  return !type.empty();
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
  std::string line;
  while (read_listing_line(line, listing, file_name)) {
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
          result.detail = line;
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
        read_listing_line(line, listing, file_name);
        state = ListingState::in_records;
        break;
      }

      case ListingState::in_records: {
        uint32_t offset = 0;
        std::string_view type;
        if (!scan_record(line, offset, type)) {
          state = ListingState::between_sections;
          break;
        }
        if (type == "R_ARM_ABS32") {
          // Larger offsets would run into the section flags.
          if (offset >= RODATA_FLAG) {
            result.fault = ListingFault::offset_too_large;
            result.detail = line;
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
