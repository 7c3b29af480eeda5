#include "relocation_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ended_process.h"

namespace {

ListingResult parse(const std::string& text) {
  // fmemopen refuses an empty buffer, so the empty listing gets a stream that ends at once.
  FILE* stream = text.empty() ? std::fopen("/dev/null", "r")
                              : fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  EXPECT_NE(stream, nullptr);
  ListingResult result = parse_relocation_listing(stream, LISTING_FILE_NAME);
  std::fclose(stream);
  return result;
}

const std::string FORMAT = "\napp.elf:     file format elf32-littlearm\n\n";
const std::string HEADING = "OFFSET   TYPE              VALUE \n";

std::string section(const std::string& name, const std::string& records) {
  return "RELOCATION RECORDS FOR [" + name + "]:\n" + HEADING + records + "\n\n";
}

struct ListingCase {
  const char* what;
  std::string listing;
  std::vector<uint32_t> words;
  ListingFault fault = ListingFault::none;
  std::string detail = "";
};

TEST(RelocationListingTest, StateMachine) {
  const std::string long_symbol(300, 'S');
  const ListingCase cases[] = {
      {"format line and nothing else", FORMAT, {}},
      {"format line found anywhere in a line, lines before it ignored",
       "00000010 R_ARM_ABS32 x\nfile format: elf32-littlearm, little\n" +
           section(".text", "00000010 R_ARM_ABS32 x\n"),
       {0x80000010}},
      {"text records: absolute kept, branches passed over",
       FORMAT + section(".text",
                        "00000010 R_ARM_ABS32       .data\n"
                        "00000018 R_ARM_PC24        f\n"
                        "0000001c R_ARM_PLT32       g\n"
                        "00000024 R_ARM_ABS32       .bss\n"),
       {0x80000010, 0x80000024}},
      {"each section's flag, duplicates kept, listing order",
       FORMAT + section(".data", "00000008 R_ARM_ABS32 a\n00000008 R_ARM_ABS32 a\n") +
           section(".rodata", "00000008 R_ARM_ABS32 b\n") +
           section(".text", "00000000 R_ARM_ABS32 c\n"),
       {0x40000008, 0x40000008, 0x20000008, 0x80000000}},
      {"the line after a section line is skipped even when it is a record",
       FORMAT + "RELOCATION RECORDS FOR [.text]:\n00000004 R_ARM_ABS32 x\n"
                "00000008 R_ARM_ABS32 y\n",
       {0x80000008}},
      {"a section line right after a record only ends the section",
       FORMAT + "RELOCATION RECORDS FOR [.text]:\n" + HEADING + "00000010 R_ARM_ABS32 x\n" +
           "RELOCATION RECORDS FOR [.data]:\n" + HEADING + "00000008 R_ARM_ABS32 y\n\n" +
           section(".rodata", "0000000c R_ARM_ABS32 z\n"),
       {0x80000010, 0x2000000c}},
      {"debug sections ignored whatever their types",
       FORMAT + section(".debug_info", "00000006 R_ARM_ABS32 a\n00000010 R_ARM_CALL b\n") +
           section(".debug_line", "00000000 R_ARM_PREL31 c\n") +
           section(".text", "00000004 R_ARM_ABS32 d\n"),
       {0x80000004}},
      {"no blank needed before the bracket, blanks after it skipped",
       FORMAT + "RELOCATION RECORDS FOR[ \t.data]:\n" + HEADING + "00000004 R_ARM_ABS32 x\n",
       {0x40000004}},
      {"other spacing of the words is not a section line",
       FORMAT + "RELOCATION  RECORDS FOR [.data]:\n" + HEADING + "00000004 R_ARM_ABS32 x\n", {}},
      {"listing ends after the section line", FORMAT + "RELOCATION RECORDS FOR [.text]:\n", {}},
      {"last record line without a line end",
       FORMAT + "RELOCATION RECORDS FOR [.text]:\n" + HEADING + "00000014 R_ARM_ABS32 x",
       {0x80000014}},
      {"a symbol name far longer than 255 characters does not end the section",
       FORMAT + section(".text", "00000010 R_ARM_ABS32 " + long_symbol + "\n" +
                                     "00000020 R_ARM_ABS32 " + long_symbol + "\n"),
       {0x80000010, 0x80000020}},
      {"an offset of up to 8 digits, blanks before it skipped",
       FORMAT + section(".text", "   1fffffff R_ARM_ABS32 x\n"), {0x9fffffff}},
      {"a text line ends the records", FORMAT + section(".text", "garbage\n00000010 R_ARM_ABS32\n"),
       {}},
      {"empty listing", "", {}, ListingFault::no_format_line},
      {"no format line", "app.elf: file format elf32-bigarm\n" + section(".text", ""), {},
       ListingFault::no_format_line},
      {"unknown relocation section", FORMAT + section(".ARM.exidx", "00000000 R_ARM_PREL31 x\n"),
       {}, ListingFault::unknown_section, ".ARM.exidx]:"},
      {"section names compared whole", FORMAT + section(".text.startup", ""), {},
       ListingFault::unknown_section, ".text.startup]:"},
      {"unknown type", FORMAT + section(".text", "00000010 R_ARM_ABS32 a\n00000014 R_ARM_CALL f\n"),
       {0x80000010}, ListingFault::unknown_type, "R_ARM_CALL"},
      {"a ninth digit becomes the type token", FORMAT + section(".text", "000000010 R_ARM_ABS32 a\n"),
       {}, ListingFault::unknown_type, "0"},
      {"section line with leading blanks",
       FORMAT + "  RELOCATION RECORDS FOR [.text]:\n", {}, ListingFault::unparsable_section_line,
       "  RELOCATION RECORDS FOR [.text]:\n"},
      {"section line without a name", FORMAT + "RELOCATION RECORDS FOR [\n", {},
       ListingFault::unparsable_section_line, "RELOCATION RECORDS FOR [\n"},
      {"an offset that reaches the flag bits", FORMAT + section(".text", "20000000 R_ARM_ABS32 a\n"),
       {}, ListingFault::offset_too_large, "20000000 R_ARM_ABS32 a\n"},
  };
  for (const ListingCase& c : cases) {
    SCOPED_TRACE(c.what);
    ListingResult result = parse(c.listing);
    EXPECT_EQ(result.fault, c.fault);
    EXPECT_EQ(result.detail, c.detail);
    EXPECT_EQ(result.table.words, c.words);
  }
}

// The listing is read in pieces; these put a piece boundary at every byte of the lines that
// matter, so that a line is read alike wherever it is cut.

// A preamble line, ignored before the format line, of `length` bytes.
std::string preamble(size_t length) { return std::string(length - 1, '~') + "\n"; }

const std::string TEXT_START = FORMAT + "RELOCATION RECORDS FOR [.text]:\n" + HEADING;

// The text section's records: a first one, `line`, then `tail`. The preamble puts the piece
// boundary `cut` bytes into `line`.
std::string listing_cut_in(const std::string& line, size_t cut, const std::string& tail) {
  std::string before = TEXT_START + "00000000 R_ARM_ABS32 a\n";
  return preamble(LISTING_PIECE_SIZE - before.size() - cut) + before + line + tail;
}

struct CutCase {
  const char* what;
  std::string line;
  std::string tail;
  std::vector<uint32_t> words;
  ListingFault fault = ListingFault::none;
  std::string detail = "";
};

TEST(RelocationListingTest, PieceBoundaryAnywhereInALine) {
  const std::string next = "00000004 R_ARM_ABS32 b\n";
  const CutCase cases[] = {
      {"record of the dumper's shape", "0000abcd R_ARM_ABS32       cells\n", next,
       {0x80000000, 0x8000abcd, 0x80000004}},
      {"passed-over type", "0000abcd R_ARM_PC24        f\n", next, {0x80000000, 0x80000004}},
      {"type at the line end", "0000abcd R_ARM_ABS32\n", next,
       {0x80000000, 0x8000abcd, 0x80000004}},
      {"record in another shape", "  abcd\tR_ARM_ABS32 x\n", next,
       {0x80000000, 0x8000abcd, 0x80000004}},
      {"NUL byte after the type", std::string("0000abcd R_ARM_ABS32 x\0y\n", 25), next,
       {0x80000000, 0x8000abcd, 0x80000004}},
      {"NUL byte before the type ends the section, whatever follows it",
       std::string("0000abcd\0R_ARM_ABS32 x\0\n", 24), next, {0x80000000}},
      {"blank line, section line and heading",
       "\nRELOCATION RECORDS FOR [.data]:\n" + HEADING, next, {0x80000000, 0x40000004}},
      {"last line without a line end", "0000abcd R_ARM_ABS32 x", "", {0x80000000, 0x8000abcd}},
      {"last line ends with the type", "0000abcd R_ARM_ABS32", "", {0x80000000, 0x8000abcd}},
      {"offset too large", "20000000 R_ARM_ABS32 big\n", next, {0x80000000},
       ListingFault::offset_too_large, "20000000 R_ARM_ABS32 big\n"},
      {"unknown type", "0000abcd R_ARM_ABS32X f\n", next, {0x80000000},
       ListingFault::unknown_type, "R_ARM_ABS32X"},
  };
  for (const CutCase& c : cases) {
    for (size_t cut = 0; cut <= c.line.size(); ++cut) {
      SCOPED_TRACE(std::string(c.what) + ", cut after " + std::to_string(cut) + " bytes");
      ListingResult result = parse(listing_cut_in(c.line, cut, c.tail));
      EXPECT_EQ(result.fault, c.fault);
      EXPECT_EQ(result.detail, c.detail);
      EXPECT_EQ(result.table.words, c.words);
    }
  }
}

// Lines several pieces long are read whole: records with long symbol names, a preamble line
// before the format line, and a record line whose fault shows the whole line.
TEST(RelocationListingTest, LinesLongerThanAPiece) {
  const std::string name(3 * LISTING_PIECE_SIZE + 123, 's');
  ListingResult result =
      parse(preamble(2 * LISTING_PIECE_SIZE + 7) + TEXT_START + "00000010 R_ARM_ABS32 " + name +
            "\n00000014 R_ARM_PC24 " + name + "\n00000018 R_ARM_ABS32 " + name);
  EXPECT_EQ(result.fault, ListingFault::none);
  EXPECT_EQ(result.table.words, (std::vector<uint32_t>{0x80000010, 0x80000018}));

  const std::string too_large = "20000000 R_ARM_ABS32 " + name + "\n";
  result = parse(TEXT_START + "00000010 R_ARM_ABS32 x\n" + too_large + "00000014 R_ARM_ABS32 y\n");
  EXPECT_EQ(result.fault, ListingFault::offset_too_large);
  EXPECT_EQ(result.detail, too_large);
  EXPECT_EQ(result.table.words, (std::vector<uint32_t>{0x80000010}));
}

// Records over several pieces, with NUL bytes only in later ones: the text of a line ends at
// its first NUL byte, and a line after it is read in full again.
TEST(RelocationListingTest, NulBytesInLaterPieces) {
  std::string listing = TEXT_START;
  std::vector<uint32_t> words;
  char record[64];
  for (uint32_t i = 0; listing.size() < 2 * LISTING_PIECE_SIZE + 100; ++i) {
    std::snprintf(record, sizeof record, "%08x R_ARM_ABS32       cells\n", 4 * i);
    listing += record;
    words.push_back(0x80000000 | 4 * i);
  }
  listing += std::string("00100000 R_ARM_ABS32 x\0\0y\n", 26);      // kept: NUL after the type
  listing += std::string("00100004 R_ARM_ABS32 \0\n", 23);          // kept
  listing += "00100008 R_ARM_PLT32 f\n00100008 R_ARM_ABS32 z\n";  // a line with no NUL
  listing += std::string("0010000c R_ARM\0_ABS32 x\n", 24);         // type token cut: unknown
  words.insert(words.end(), {0x80100000, 0x80100004, 0x80100008});
  ListingResult result = parse(listing);
  EXPECT_EQ(result.fault, ListingFault::unknown_type);
  EXPECT_EQ(result.detail, "R_ARM");
  EXPECT_EQ(result.table.words, words);

  // A NUL byte hides a section line's words, and ends a section line after its name.
  result = parse(preamble(LISTING_PIECE_SIZE + 10) + FORMAT +
                 std::string("RELOCATION RECORDS\0 FOR [.text]:\n", 33) + HEADING +
                 "00000010 R_ARM_ABS32 x\n" +
                 std::string("RELOCATION RECORDS FOR [.data]:\0junk\n", 37) + HEADING +
                 "00000020 R_ARM_ABS32 y\n");
  EXPECT_EQ(result.fault, ListingFault::none);
  EXPECT_EQ(result.table.words, (std::vector<uint32_t>{0x40000020}));
}

// A stream that gives the bytes and then fails, as a disk that stops answering does.
struct FailingSource {
  std::string bytes;
  size_t next = 0;
};

ssize_t read_then_fail(void* cookie, char* into, size_t size) {
  FailingSource* source = static_cast<FailingSource*>(cookie);
  if (source->next == source->bytes.size()) {
    errno = EIO;
    return -1;
  }
  size_t count = std::min(size, source->bytes.size() - source->next);
  std::memcpy(into, source->bytes.data() + source->next, count);
  source->next += count;
  return static_cast<ssize_t>(count);
}

ListingResult parse_failing(const std::string& bytes_before_error) {
  FailingSource source{bytes_before_error};
  FILE* stream = fopencookie(&source, "r", {read_then_fail, nullptr, nullptr, nullptr});
  EXPECT_NE(stream, nullptr);
  struct Closer {
    FILE* stream;
    ~Closer() { std::fclose(stream); }
  } closer{stream};
  return parse_relocation_listing(stream, LISTING_FILE_NAME);
}

// A read error after several pieces is reported where the lines run out or at the line that it
// cuts short, the skipped heading too; a fault in a line before it is reported instead.
TEST(RelocationListingTest, ReadErrorAfterSeveralPieces) {
  std::string records = TEXT_START;
  char record[64];
  for (uint32_t i = 0; records.size() < 3 * LISTING_PIECE_SIZE; ++i) {
    std::snprintf(record, sizeof record, "%08x R_ARM_ABS32       cells\n", 4 * i);
    records += record;
  }
  const std::string error = "Error 32 reading file \"__tmpqelpfile__.tmp\"\n";
  const std::pair<const char*, std::string> failing[] = {
      {"error after a whole line", records},
      {"error within a record", records + "00ff0000 R_ARM_AB"},
      {"error within the heading", records + "\nRELOCATION RECORDS FOR [.data]:\nOFFSET "},
      {"error before the format line", preamble(2 * LISTING_PIECE_SIZE) + "app.elf: file fo"},
  };
  for (const auto& [what, bytes] : failing) {
    SCOPED_TRACE(what);
    EXPECT_EQ(failure_message([&] { parse_failing(bytes); }), error);
  }

  ListingResult result = parse_failing(records + "00ff0000 R_ARM_CALL f\n00ff0004 R_ARM_AB");
  EXPECT_EQ(result.fault, ListingFault::unknown_type);
  EXPECT_EQ(result.detail, "R_ARM_CALL");
}

TEST(RelocationListingTest, LinesReadWhole) {
  std::string text = std::string(600, 'a') + "\nlast";
  FILE* stream = fmemopen(text.data(), text.size(), "r");
  std::string line;
  ASSERT_TRUE(read_listing_line(line, stream, "x"));
  EXPECT_EQ(line, std::string(600, 'a') + "\n");
  ASSERT_TRUE(read_listing_line(line, stream, "x"));
  EXPECT_EQ(line, "last");
  EXPECT_FALSE(read_listing_line(line, stream, "x"));
  std::fclose(stream);
}

TEST(RelocationListingTest, DumperCommandLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"app.elf", "dump -r app.elf > __tmpqelpfile__.tmp"},
      {"/b/x_1+2,c:d@e%f=g-h.elf", "dump -r /b/x_1+2,c:d@e%f=g-h.elf > __tmpqelpfile__.tmp"},
      {"a b.elf", "dump -r 'a b.elf' > __tmpqelpfile__.tmp"},
      {"x;touch PWNED", "dump -r 'x;touch PWNED' > __tmpqelpfile__.tmp"},
      {"it's $HOME.elf", "dump -r 'it'\\''s $HOME.elf' > __tmpqelpfile__.tmp"},
      {"", "dump -r '' > __tmpqelpfile__.tmp"},
  };
  for (const auto& [path, command] : cases) EXPECT_EQ(dumper_command_line("dump", path), command);
}

}  // namespace
