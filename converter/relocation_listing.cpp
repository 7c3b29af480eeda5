#include "relocation_listing.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "fail.h"

namespace {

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
std::optional<std::string_view> section_name_token(std::string_view text) {
  int after_bracket = -1;
  std::sscanf(std::string(text).c_str(), "RELOCATION RECORDS FOR [%n", &after_bracket);
  if (after_bracket < 0) return std::nullopt;
  std::string_view token = token_at(text, static_cast<size_t>(after_bracket));
  if (token.empty()) return std::nullopt;
  return token;
}

// The value of every hexadecimal digit; 16 for any other byte.
constexpr std::array<uint8_t, 256> HEX_VALUES = [] {
  std::array<uint8_t, 256> values{};
  for (uint8_t& value : values) value = 16;
  for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) values[c] = static_cast<uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) values[c] = static_cast<uint8_t>(c - 'A' + 10);
  return values;
}();

// The number written by the 8 characters at `digits`, when all of them are hexadecimal digits.
bool eight_hex_digits(const char* digits, uint32_t& number) {
  uint32_t value = 0;
  unsigned seen = 0;  // OR of the digit values: 16 or more when one character is not a digit
  for (size_t i = 0; i < 8; ++i) {
    unsigned digit = HEX_VALUES[static_cast<unsigned char>(digits[i])];
    seen |= digit;
    value = value << 4 | digit;
  }
  number = value;
  return seen < 16;
}

// A record line, as text (up to its first NUL): an offset of up to 8 hexadecimal digits and,
// after white space, a type token.
// The dumper writes every offset as 8 digits and a blank, which is read here directly; any
// other line goes through the scan, which also takes signs, "0x" and shorter numbers.
bool scan_record(std::string_view text, uint32_t& offset, std::string_view& type) {
  size_t from = 0;
  while (from < text.size() && is_blank(text[from])) ++from;
  uint32_t number = 0;
  if (text.size() - from > 8 && is_blank(text[from + 8]) &&
      eight_hex_digits(text.data() + from, number)) {
    type = token_at(text, from + 8);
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

constexpr size_t NO_NUL = SIZE_MAX;

// The listing is read in pieces of LISTING_PIECE_SIZE bytes into one buffer that is reused, so
// that the memory it takes stays small whatever the listing's size. The listing is scanned as C
// text, so a line ends for the scans at its first NUL byte.
struct ListingReader {
  FILE* stream = nullptr;
  std::unique_ptr<char[]> buffer;
  size_t capacity = 0;
  size_t start = 0;  // the first byte not yet handed out
  size_t end = 0;    // the end of the bytes read
  size_t nul = NO_NUL;  // the first NUL byte in [start, end), or NO_NUL
  bool ended = false;       // no more bytes come: the stream ended or stopped at an error
  bool read_error = false;  // the read stopped at an error after the bytes in the buffer
};

ListingReader start_listing_reader(FILE* listing) {
  ListingReader reader;
  reader.stream = listing;
  // Room for a piece and a line carried over from the piece before.
  reader.capacity = 2 * LISTING_PIECE_SIZE;
  reader.buffer = std::make_unique_for_overwrite<char[]>(reader.capacity);
  return reader;
}

// Moves the bytes not yet handed out to the buffer's start and reads the next piece after them;
// the buffer grows when a line longer than a piece is carried over.
void read_listing_piece(ListingReader& reader) {
  size_t carried = reader.end - reader.start;
  if (carried + LISTING_PIECE_SIZE > reader.capacity) {
    size_t capacity = std::max(2 * reader.capacity, carried + LISTING_PIECE_SIZE);
    std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(capacity);
    std::memcpy(buffer.get(), reader.buffer.get() + reader.start, carried);
    reader.buffer = std::move(buffer);
    reader.capacity = capacity;
  } else if (carried > 0 && reader.start > 0) {
    std::memmove(reader.buffer.get(), reader.buffer.get() + reader.start, carried);
  }
  if (reader.nul != NO_NUL) reader.nul -= reader.start;
  reader.start = 0;
  reader.end = carried;

  size_t got = std::fread(reader.buffer.get() + carried, 1, LISTING_PIECE_SIZE, reader.stream);
  // The carried bytes were searched for a NUL when they arrived; only the new ones are now.
  if (reader.nul == NO_NUL && got > 0) {
    const void* nul = std::memchr(reader.buffer.get() + carried, '\0', got);
    if (nul) reader.nul = static_cast<size_t>(static_cast<const char*>(nul) - reader.buffer.get());
  }
  reader.end += got;
  reader.read_error = std::ferror(reader.stream) != 0;
  reader.ended = got == 0 || reader.read_error;
}

// One line, its line end included when there is one, and its text up to its first NUL byte;
// false after the last. Both stay valid until the next call. A read error is reported where a
// line-by-line read would meet it: at the line that it cuts short, or where the lines run out.
bool next_listing_line(ListingReader& reader, std::string_view& line, std::string_view& text,
                       const char* file_name) {
  size_t searched = 0;  // bytes after `start` known to hold no line end
  size_t line_end;
  for (;;) {
    const char* from = reader.buffer.get() + reader.start;
    size_t unread = reader.end - reader.start;
    const void* newline = std::memchr(from + searched, '\n', unread - searched);
    if (newline) {
      line_end = static_cast<size_t>(static_cast<const char*>(newline) - reader.buffer.get()) + 1;
      break;
    }
    if (reader.ended) {
      if (reader.read_error) fail("Error %d reading file \"%s\"\n", 32, file_name);
      if (unread == 0) return false;
      line_end = reader.end;
      break;
    }
    searched = unread;
    read_listing_piece(reader);
  }
  const char* begin = reader.buffer.get() + reader.start;
  line = std::string_view(begin, line_end - reader.start);
  if (reader.nul < line_end) {
    text = line.substr(0, reader.nul - reader.start);
    // The next NUL byte is looked for once the lines before it are handed out.
    const void* nul = std::memchr(reader.buffer.get() + line_end, '\0', reader.end - line_end);
    reader.nul = nul ? static_cast<size_t>(static_cast<const char*>(nul) - reader.buffer.get())
                     : NO_NUL;
  } else {
    text = line;
  }
  reader.start = line_end;
  return true;
}

// The record types that the dumper's usual record lines carry, and whether a word is kept.
struct UsualType {
  std::string_view name;
  bool kept;
};
constexpr UsualType USUAL_TYPES[] = {
    {"R_ARM_ABS32", true}, {"R_ARM_PC24", false}, {"R_ARM_PLT32", false}};

// Takes the record lines of the dumper's own shape that lie whole in the buffer from its first
// unread byte on: 8 hexadecimal digits, one space, one of the usual types and a blank or the
// line end, no NUL byte before the line end. Each is read as the scan would read it. The first
// other line, an offset too large for its word, or a line that the buffer does not hold to its
// end is left to the scan. Returns how many lines were taken.
size_t take_usual_records(ListingReader& reader, uint32_t section_flag,
                          std::vector<uint32_t>& words) {
  const char* buffer = reader.buffer.get();
  size_t start = reader.start;
  size_t limit = std::min(reader.end, reader.nul);  // no NUL byte lies before this
  size_t taken = 0;
  for (;; ++taken) {
    const char* line = buffer + start;
    size_t left = limit - start;
    uint32_t number;
    if (left <= 9 || line[8] != ' ' || !eight_hex_digits(line, number)) break;
    const UsualType* type = nullptr;
    for (const UsualType& usual : USUAL_TYPES) {
      size_t type_end = 9 + usual.name.size();
      if (left > type_end && is_blank(line[type_end]) &&
          std::memcmp(line + 9, usual.name.data(), usual.name.size()) == 0) {
        type = &usual;
        break;
      }
    }
    if (!type || (type->kept && number >= RODATA_FLAG)) break;
    size_t type_end = 9 + type->name.size();
    size_t line_end;
    if (line[type_end] == '\n') {
      line_end = start + type_end + 1;
    } else {
      const void* newline = std::memchr(line + type_end + 1, '\n', left - type_end - 1);
      if (!newline) break;
      line_end = static_cast<size_t>(static_cast<const char*>(newline) - buffer) + 1;
    }
    if (type->kept) words.push_back(section_flag | number);
    start = line_end;
  }
  reader.start = start;
  return taken;
}

// Room for every word of a listing of this many bytes: the shortest line that keeps a word,
// "0R_ARM_ABS32", takes 12 bytes. Reserved memory that is never written costs no page faults;
// a larger listing's table grows as it goes.
size_t table_words_to_reserve(FILE* listing) {
  struct stat status;
  int descriptor = fileno(listing);
  if (descriptor < 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size <= 0)
    return 0;
  constexpr size_t most_reserved = size_t{1} << 24;
  return std::min(static_cast<size_t>(status.st_size) / 12 + 1, most_reserved);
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
  result.table.words.reserve(table_words_to_reserve(listing));
  ListingReader reader = start_listing_reader(listing);
  std::string_view line;
  std::string_view text;
  for (;;) {
    // Record lines of the dumper's usual shape are taken in runs, without a scan of each.
    if (state == ListingState::in_records &&
        take_usual_records(reader, section_flag, result.table.words) > 0)
      continue;
    if (!next_listing_line(reader, line, text, file_name)) break;
    switch (state) {
      case ListingState::before_format:
        if (text.find("elf32-littlearm") != std::string_view::npos)
          state = ListingState::between_sections;
        break;

      case ListingState::between_sections: {
        if (text.find("RELOCATION RECORDS FOR") == std::string_view::npos) break;
        std::optional<std::string_view> name = section_name_token(text);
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
        next_listing_line(reader, line, text, file_name);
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
