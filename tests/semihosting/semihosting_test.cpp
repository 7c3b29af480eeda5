// The semihosting calls on a fake memory: each operation's result, output, error number and
// what it writes, and every pointer and length checked against the memory.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "process.h"
#include "semihosting.h"

namespace {

// The last mapped byte is 0x1FFF, so the fixture's lone "x" there has no NUL after it.
constexpr uint32_t BASE = 0x1000;  // the fake memory: [BASE, BASE + 0x1000)
// BLOCK is the first mapped address, and open_console also writes its own parameter block here.
constexpr uint32_t BLOCK = 0x1000;  // where each case's parameter block lies
// "hello" starts at TEXT, ":tt" at TEXT + 6 and "in.txt" at TEXT + 10, each ended by a NUL.
constexpr uint32_t TEXT = 0x1100;   // "hello", then ":tt", "in.txt"
constexpr uint32_t FEATURES = 0x1140;  // ":semihosting-features"
// BUFFER is scratch space for what calls write back, such as read data, the command line, tmpnam
// names and heap information.
constexpr uint32_t BUFFER = 0x1200;
// UNMAPPED lies above the mapped range, so any read or write there fails.
constexpr uint32_t UNMAPPED = 0x9000;

// FakeMemory holds 4096 zeroed bytes at BASE and hands the semihosting code bounds-checked read
// and write callbacks through view().
struct FakeMemory {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(0x1000, 0);
  GuestMemory view() {
    return {[this](uint32_t address, void* out, size_t size) {
              // The end is computed in 64 bits so a huge size cannot wrap past the check. For
              // example, 5 bytes at 0x1FFE gives 0xFFE + 5 = 0x1003, which is greater than 0x1000,
              // so the access fails and nothing is copied.
              if (address < BASE || address - BASE + uint64_t(size) > bytes.size()) return false;
              std::memcpy(out, bytes.data() + (address - BASE), size);
              return true;
            },
            [this](uint32_t address, const void* in, size_t size) {
              if (address < BASE || address - BASE + uint64_t(size) > bytes.size()) return false;
              std::memcpy(bytes.data() + (address - BASE), in, size);
              return true;
            }};
  }
  // The test-side helpers index the vector directly, without the view's check, so callers must
  // keep them inside [BASE, BASE + 0x1000).
  void put(uint32_t address, const std::string& text) { std::memcpy(&bytes[address - BASE], text.data(), text.size()); }
  // The word is copied in host byte order, and word() reads it back the same way.
  void put_word(uint32_t address, uint32_t word) { std::memcpy(&bytes[address - BASE], &word, 4); }
  uint32_t word(uint32_t address) const {
    uint32_t w = 0;
    std::memcpy(&w, &bytes[address - BASE], 4);
    return w;
  }
  std::string text(uint32_t address, size_t size) const {
    return std::string(reinterpret_cast<const char*>(&bytes[address - BASE]), size);
  }
};

// A fresh Fixture gives each case kept standard input "abcdef", a fixed time and command line, and
// a session whose heap and stack bounds heapinfo later reports.
struct Fixture {
  KeptInput input{nullptr, true, "abcdef"};
  HostSettings host;
  FakeMemory memory;
  SemihostingSession session;
  // The host fields must be set before open_session, since the session is opened from them. The
  // heap and stack values are assigned afterwards, directly on the session.
  Fixture() {
    host.time = 1700000000;
    host.cmdline = "run fast";
    host.input = &input;
    session = open_session(host, false);
    session.heap_base = 0x2000;
    session.heap_limit = 0x6000;
    session.stack_base = 0xF0010000;
    session.stack_limit = 0xF0000000;
    // The explicit length of 17 makes the embedded NULs part of the copy.
    memory.put(TEXT, std::string("hello\0:tt\0in.txt\0", 17));
    memory.put(FEATURES, ":semihosting-features");
    memory.put(0x1FFF, "x");  // the last byte mapped, no end to a string
  }
  SemihostingReply call(uint32_t operation, uint32_t parameter, uint64_t instructions = 0) {
    return semihosting_call(session, memory.view(), operation, parameter, instructions);
  }
  // Standard input, output and error as librdimon opens them: handles 1, 2 and 3.
  void open_console() {
    // The name is ":tt" with length 3, opened in modes 0, 4 and 8. These get handles 1, 2 and 3 in
    // that order, so in the console cases the next open returns 4.
    for (uint32_t mode : {0u, 4u, 8u}) {
      memory.put_word(BLOCK, TEXT + 6);
      memory.put_word(BLOCK + 4, mode);
      memory.put_word(BLOCK + 8, 3);
      call(0x01, BLOCK);
    }
  }
};

// Case gives a call and its expected reply. r0 is compared only when the action is resume, out and
// err are the session's collected output, and parameter defaults to BLOCK.
struct Case {
  const char* name;
  uint32_t operation;
  std::vector<uint32_t> block;  // at BLOCK, the parameter
  uint32_t r0;
  std::string out = "";
  std::string err = "";
  uint32_t error_number = 0;
  uint32_t parameter = BLOCK;
  ServiceAction action = ServiceAction::resume;
};

// FAILED is -1 as a 32-bit word, the result a failed call returns in r0.
constexpr uint32_t FAILED = 0xFFFFFFFF;

TEST(SemihostingTest, EachOperationOnTheConsole) {
  const Case cases[] = {
      {"write to standard output", 0x05, {2, TEXT, 5}, 0, "hello"},
      {"write to standard error", 0x05, {3, TEXT, 5}, 0, "", "hello"},
      {"write from unmapped memory", 0x05, {2, UNMAPPED, 5}, FAILED, "", "", 14},
      {"write past the end of memory", 0x05, {2, 0x1FFE, 5}, FAILED, "", "", 14},
      {"write with a length that wraps", 0x05, {2, TEXT, 0xFFFFFFFF}, FAILED, "", "", 14},
      {"write to standard input", 0x05, {1, TEXT, 5}, 5, "", "", 9},
      {"write to a handle never opened", 0x05, {9, TEXT, 5}, FAILED, "", "", 9},
      {"write with its block unmapped", 0x05, {}, FAILED, "", "", 14, UNMAPPED},
      {"writec", 0x03, {}, 0, "h", "", 0, TEXT},
      {"write0", 0x04, {}, 0, "hello", "", 0, TEXT},
      {"write0 running off mapped memory", 0x04, {}, 0, "", "", 14, 0x1FFF},
      {"read from standard output", 0x06, {2, BUFFER, 4}, FAILED, "", "", 9},
      {"read into unmapped memory", 0x06, {1, UNMAPPED, 4}, FAILED, "", "", 14},
      {"readc", 0x07, {}, 'a'},
      {"open :tt for writing", 0x01, {TEXT + 6, 4, 3}, 4},
      {"open the features for reading", 0x01, {FEATURES, 0, 21}, 4},
      {"open the features for writing", 0x01, {FEATURES, 4, 21}, FAILED, "", "", 13},
      {"open a file without --files", 0x01, {TEXT + 10, 0, 6}, FAILED, "", "", 13},
      {"open in mode 12", 0x01, {TEXT + 10, 12, 6}, FAILED, "", "", 22},
      {"open a name in unmapped memory", 0x01, {UNMAPPED, 0, 6}, FAILED, "", "", 14},
      {"open a name longer than a path", 0x01, {TEXT, 0, 100000}, FAILED, "", "", 91},
      {"istty of the console", 0x09, {2}, 1},
      {"istty of no handle", 0x09, {0}, FAILED, "", "", 9},
      {"seek on the console", 0x0A, {2, 0}, FAILED, "", "", 29},
      {"flen of the console", 0x0C, {2}, 0},
      {"close", 0x02, {3}, 0},
      {"close twice", 0x02, {7}, FAILED, "", "", 9},
      {"iserror of an error", 0x08, {0xFFFFFFFB}, 1},
      {"iserror of a count", 0x08, {5}, 0},
      {"tmpnam", 0x0D, {BUFFER, 5, 32}, 0},
      {"tmpnam into a short buffer", 0x0D, {BUFFER, 5, 8}, FAILED, "", "", 22},
      {"remove without --files", 0x0E, {TEXT + 10, 6}, FAILED, "", "", 13},
      {"rename without --files", 0x0F, {TEXT + 10, 6, TEXT, 5}, FAILED, "", "", 13},
      {"system, always refused", 0x12, {TEXT, 5}, FAILED, "", "", 1},
      {"clock: 100 MHz, in centiseconds", 0x10, {}, 250},
      {"time, the same for every run", 0x11, {}, 1700000000},
      {"tickfreq", 0x31, {}, 100000000},
      {"get_cmdline", 0x15, {BUFFER, 64}, 0},
      {"get_cmdline into a short buffer", 0x15, {BUFFER, 8}, FAILED, "", "", 22},
      {"heapinfo", 0x16, {BUFFER}, 0},
      {"heapinfo with its block unmapped", 0x16, {UNMAPPED}, FAILED, "", "", 14},
      {"an unknown operation", 0x99, {}, 0, "", "", 0, BLOCK, ServiceAction::refuse},
      {"exit", 0x18, {}, 0, "", "", 0, STOPPED_APPLICATION_EXIT, ServiceAction::stop},
  };
  // Each case gets a fresh fixture, so handles, output and error number never carry over between
  // cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.open_console();
    // The case's block is written only after open_console, which reuses BLOCK for its own
    // parameters and would otherwise overwrite it.
    for (size_t i = 0; i < c.block.size(); ++i) f.memory.put_word(BLOCK + 4 * i, c.block[i]);
    // With 250'000'000 instructions and the 100000000 tick rate that tickfreq reports, clock gives
    // 2.5 s, that is 250 centiseconds.
    SemihostingReply reply = f.call(c.operation, c.parameter, 250'000'000);
    EXPECT_EQ(reply.action, c.action);
    // The refuse and stop replies are checked by action alone; their r0 is not compared.
    if (c.action == ServiceAction::resume) {
      EXPECT_EQ(reply.r0, c.r0);
    }
    EXPECT_EQ(f.session.out, c.out);
    EXPECT_EQ(f.session.err, c.err);
    // A successful case expects error number 0, so open_console itself must leave it at 0.
    EXPECT_EQ(f.session.error_number, c.error_number);
  }
}

TEST(SemihostingTest, WhatTheCallsWriteIntoMemory) {
  Fixture f;
  f.open_console();
  f.memory.put_word(BLOCK, 1);
  f.memory.put_word(BLOCK + 4, BUFFER);
  f.memory.put_word(BLOCK + 8, 4);
  // A read returns the count of bytes it did not read. All 4 bytes are read, so r0 is 0.
  EXPECT_EQ(f.call(0x06, BLOCK).r0, 0u);  // all 4 read
  EXPECT_EQ(f.memory.text(BUFFER, 4), "abcd");
  EXPECT_EQ(f.call(0x06, BLOCK).r0, 2u);  // 2 of 4 left unread: the input ends
  EXPECT_EQ(f.memory.text(BUFFER, 2), "ef");
  // At the end of the input, a 4-byte read returns 4, none read.
  EXPECT_EQ(f.call(0x06, BLOCK).r0, 4u);  // at the end, nothing
  EXPECT_EQ(f.call(0x07, 0).r0, FAILED);  // readc at the end

  f.memory.put_word(BLOCK, BUFFER);
  f.memory.put_word(BLOCK + 4, 64);
  // get_cmdline copies "run fast" with its NUL and stores the length without the NUL, 8, back in
  // the block's second word.
  EXPECT_EQ(f.call(0x15, BLOCK).r0, 0u);
  EXPECT_EQ(f.memory.text(BUFFER, 9), std::string("run fast\0", 9));
  EXPECT_EQ(f.memory.word(BLOCK + 4), 8u);

  f.memory.put_word(BLOCK, BUFFER);
  f.memory.put_word(BLOCK + 4, 5);
  f.memory.put_word(BLOCK + 8, 32);
  // With the number 5 and a 32-byte buffer, tmpnam writes a 16-byte name that includes its NUL.
  // The console case with an 8-byte buffer fails instead with error number 22.
  EXPECT_EQ(f.call(0x0D, BLOCK).r0, 0u);
  EXPECT_EQ(f.memory.text(BUFFER, 16), std::string("zelkmod-tmp-005\0", 16));

  f.memory.put_word(BLOCK, BUFFER);
  // BLOCK holds the address of a four-word result, filled with the session's heap base, heap
  // limit, stack base and stack limit in that order.
  EXPECT_EQ(f.call(0x16, BLOCK).r0, 0u);
  EXPECT_EQ(f.memory.word(BUFFER), 0x2000u);
  EXPECT_EQ(f.memory.word(BUFFER + 4), 0x6000u);
  EXPECT_EQ(f.memory.word(BUFFER + 8), 0xF0010000u);
  EXPECT_EQ(f.memory.word(BUFFER + 12), 0xF0000000u);

  // Operation 0x30 stores the instruction count as two words, low word first: 0x123456789 becomes
  // 0x23456789, then 0x1.
  EXPECT_EQ(f.call(0x30, BUFFER, 0x123456789ull).r0, 0u);
  EXPECT_EQ(f.memory.word(BUFFER), 0x23456789u);
  EXPECT_EQ(f.memory.word(BUFFER + 4), 0x1u);
  // At 0x1FFC the first word just fits, since 0xFFC + 4 = 0x1000, but the second word at 0x2000
  // does not, so the call fails.
  EXPECT_EQ(f.call(0x30, 0x1FFC, 1).r0, FAILED);  // the second word lies outside
}

// No console is opened here, so the features file gets handle 1. It is 5 bytes long and is not a
// terminal.
TEST(SemihostingTest, TheFeaturesFileAndTheEndsOfARun) {
  Fixture f;
  f.memory.put_word(BLOCK, FEATURES);
  f.memory.put_word(BLOCK + 4, 0);
  f.memory.put_word(BLOCK + 8, 21);
  uint32_t handle = f.call(0x01, BLOCK).r0;
  EXPECT_EQ(handle, 1u);
  f.memory.put_word(BLOCK, handle);
  EXPECT_EQ(f.call(0x0C, BLOCK).r0, 5u);
  EXPECT_EQ(f.call(0x09, BLOCK).r0, 0u);
  f.memory.put_word(BLOCK + 4, BUFFER);
  f.memory.put_word(BLOCK + 8, 8);
  // Reading 8 bytes of a 5-byte file leaves 3 unread, and r0 reports those 3.
  EXPECT_EQ(f.call(0x06, BLOCK).r0, 3u);  // 5 of 8
  // Extended exit and standard output and error apart.
  EXPECT_EQ(f.memory.text(BUFFER, 5), std::string("SHFB\x03", 5));

  // Each end reason and status is passed to operation 0x20 through a two-word block. A runtime
  // error becomes abort whatever the status, a status of 0xFFFFFFFF is shown as -1, and an unknown
  // reason is kept as it is.
  const struct {
    uint32_t reason, status;
    ProgramEnd end;
    const char* text;
  } ends[] = {
      {STOPPED_APPLICATION_EXIT, 7, {EndKind::exit, 7}, "exit(7)"},
      {STOPPED_APPLICATION_EXIT, 0xFFFFFFFF, {EndKind::exit, 0xFFFFFFFF}, "exit(-1)"},
      {STOPPED_RUNTIME_ERROR, 6, {EndKind::abort, 0}, "abort()"},
      {0x20020, 0, {EndKind::other, 0x20020}, "a stop through semihosting with reason 0x20020"},
  };
  for (const auto& end : ends) {
    Fixture g;
    g.memory.put_word(BLOCK, end.reason);
    g.memory.put_word(BLOCK + 4, end.status);
    EXPECT_EQ(g.call(0x20, BLOCK).action, ServiceAction::stop);
    EXPECT_EQ(g.session.end, end.end);
    EXPECT_EQ(program_end_text(g.session.end), end.text);
  }
  // Plain exit, 0x18, takes the reason in the parameter itself rather than through a block.
  Fixture g;
  EXPECT_EQ(g.call(0x18, STOPPED_RUNTIME_ERROR).action, ServiceAction::stop);
  EXPECT_EQ(g.session.end.kind, EndKind::abort);
}

// A run that writes on gets ENOSPC once it has written its share, to the console or to files.
TEST(SemihostingTest, WritingStopsAtTheLimit) {
  // With a limit of 8, the first 5-byte write fits. A second would bring the total to 10, so none
  // of its bytes are written: r0 is 5 and the error number is 28.
  Fixture f;
  f.open_console();
  f.session.write_limit = 8;
  f.memory.put_word(BLOCK, 2);
  f.memory.put_word(BLOCK + 4, TEXT);
  f.memory.put_word(BLOCK + 8, 5);
  EXPECT_EQ(f.call(0x05, BLOCK).r0, 0u);
  EXPECT_EQ(f.call(0x05, BLOCK).r0, 5u);  // none of the 5 written
  EXPECT_EQ(f.session.error_number, 28u);
  EXPECT_EQ(f.session.out, "hello");
  f.memory.put_word(BLOCK, 3);  // standard error has a share of its own
  EXPECT_EQ(f.call(0x05, BLOCK).r0, 0u);
  EXPECT_EQ(f.session.err, "hello");
  EXPECT_EQ(f.call(0x04, TEXT).r0, 0u);  // write0: nothing of "hello" written
  EXPECT_EQ(f.session.out, "hello");
}

// A first and second flag, checked case by case: with both false only 0x123456 is accepted; with
// either flag true 0xAB is accepted; with only the first true 0x123456 is rejected; with only the
// second true 0 is rejected.
TEST(SemihostingTest, WhichInstructionsAreCalls) {
  EXPECT_TRUE(is_semihosting_call(false, false, 0x123456));
  EXPECT_FALSE(is_semihosting_call(false, false, 0xAB));
  EXPECT_TRUE(is_semihosting_call(false, true, 0xAB));
  EXPECT_TRUE(is_semihosting_call(true, false, 0xAB));
  EXPECT_TRUE(is_semihosting_call(true, true, 0xAB));
  EXPECT_FALSE(is_semihosting_call(true, false, 0x123456));
  EXPECT_FALSE(is_semihosting_call(false, true, 0));
}

// Files live in the run's copy of the folder; names that leave it are refused with EACCES.
TEST(SemihostingTest, FilesStayInTheirFolder) {
  TempDir dir;
  write_file(dir.file("in.txt"), "contents");
  std::filesystem::create_directory(dir.file("sub"));
  std::filesystem::create_directory_symlink("..", dir.file("up"));
  Fixture f;
  f.host.files = dir.path;
  // The session is reopened after host.files is set, so it takes its copy of the folder; an empty
  // files.error means the copy was read.
  f.session = open_session(f.host, false);
  ASSERT_EQ(f.session.files.error, "");
  // The name is passed with its length, so no NUL is needed. The error number is reset so that
  // each check sees only its own call.
  auto open = [&](const std::string& name, uint32_t mode) {
    f.memory.put(BUFFER, name);
    f.memory.put_word(BLOCK, BUFFER);
    f.memory.put_word(BLOCK + 4, mode);
    f.memory.put_word(BLOCK + 8, static_cast<uint32_t>(name.size()));
    f.session.error_number = 0;
    return f.call(0x01, BLOCK).r0;
  };
  uint32_t in = open("in.txt", 0);
  EXPECT_EQ(in, 1u);
  f.memory.put_word(BLOCK, in);
  EXPECT_EQ(f.call(0x0C, BLOCK).r0, 8u);
  // in.txt took handle 1 without a console, so out.txt opened for writing gets 2.
  uint32_t out = open("out.txt", 4);
  EXPECT_EQ(out, 2u);
  f.memory.put_word(BLOCK, out);
  f.memory.put_word(BLOCK + 4, TEXT);
  f.memory.put_word(BLOCK + 8, 5);
  EXPECT_EQ(f.call(0x05, BLOCK).r0, 0u);
  f.memory.put_word(BLOCK, in);
  EXPECT_EQ(f.call(0x02, BLOCK).r0, 0u);
  // After in.txt is closed, handle 1 is free and is handed out again.
  EXPECT_EQ(open("sub/../in.txt", 0), 1u);  // the lowest free handle again
  // An absolute name, names that climb out with "..", and a name through the up link to ".." are
  // all refused with 13.
  for (const char* name : {"/etc/hostname", "../in.txt", "sub/../../in.txt", "up/in.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(open(name, 0), FAILED);
    EXPECT_EQ(f.session.error_number, 13u);
  }
  EXPECT_EQ(open("missing.txt", 0), FAILED);
  EXPECT_EQ(f.session.error_number, 2u);

  // "in.txt" overwrites only the start of the earlier "missing.txt", and the length of 6 limits
  // the name to "in.txt". Likewise "moved.txt..." with length 9 below names "moved.txt".
  f.memory.put(BUFFER, "in.txt");
  f.memory.put(BUFFER + 0x40, "../moved.txt");
  f.memory.put_word(BLOCK, BUFFER);
  f.memory.put_word(BLOCK + 4, 6);
  f.memory.put_word(BLOCK + 8, BUFFER + 0x40);
  f.memory.put_word(BLOCK + 12, 12);
  EXPECT_EQ(f.call(0x0F, BLOCK).r0, FAILED);
  EXPECT_EQ(f.session.error_number, 13u);
  f.memory.put(BUFFER + 0x40, "moved.txt...");
  f.memory.put_word(BLOCK + 12, 9);
  EXPECT_EQ(f.call(0x0F, BLOCK).r0, 0u);

  // Closing the session returns the copy's final tree: moved.txt, out.txt, sub and up. in.txt has
  // been renamed away, so it is not among them.
  FolderRead left = close_session(f.session);
  EXPECT_EQ(left.error, "");
  ASSERT_EQ(left.tree.size(), 4u);
  EXPECT_EQ(left.tree["moved.txt"].bytes, "contents");
  EXPECT_EQ(left.tree["out.txt"].bytes, "hello");
  // The folder itself is untouched until zelkmod writes the first run's result back.
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"in.txt", "sub", "up"}));
  // write_back takes the folder, the tree it held before and the run's tree, and returns an empty
  // message on success.
  EXPECT_EQ(write_back(dir.path, read_folder(dir.path).tree, left.tree), "");
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"moved.txt", "out.txt", "sub", "up"}));
}

// Links in the folder to a file and a folder outside it are entries of their own name; writing a
// run's result back changes only names beneath the folder and leaves the links and what they
// point at as they were. A tree whose name would leave the folder changes nothing.
TEST(SemihostingTest, WritingBackKeepsLinksAndWhatTheyPointAt) {
  TempDir outside, dir;
  write_file(outside.file("precious.txt"), "precious");
  std::filesystem::create_directory(outside.file("etc"));
  write_file(outside.file("etc/passwd"), "root");
  write_file(dir.file("in.txt"), "input");
  write_file(dir.file("gone.txt"), "gone");
  std::filesystem::create_directory(dir.file("sub"));
  std::filesystem::create_symlink(outside.file("precious.txt"), dir.file("link"));
  std::filesystem::create_directory_symlink(outside.file("etc"), dir.file("sub/etc"));
  // read_folder lists names in sorted order, nested ones such as sub/etc included. A link becomes
  // a link entry whose bytes are its target.
  FolderRead original = read_folder(dir.path);
  ASSERT_EQ(original.error, "");
  std::vector<std::string> names;
  for (const auto& [name, entry] : original.tree) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"gone.txt", "in.txt", "link", "sub", "sub/etc"}));
  EXPECT_EQ(original.tree["sub/etc"], (FolderEntry{FolderEntry::Kind::link, outside.file("etc")}));

  // The run removed gone.txt, wrote out.txt and sub/out.txt, and recreated in.txt.
  FolderTree result = original.tree;
  result.erase("gone.txt");
  result["out.txt"] = {FolderEntry::Kind::file, "written"};
  result["sub/out.txt"] = {FolderEntry::Kind::file, "deeper"};
  result["in.txt"].bytes = "input again";
  // The removal, the new files in the folder and in sub, and the rewritten in.txt all land, while
  // both links keep their targets.
  EXPECT_EQ(write_back(dir.path, original.tree, result), "");
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"in.txt", "link", "out.txt", "sub"}));
  EXPECT_EQ(read_file(dir.file("out.txt")), "written");
  EXPECT_EQ(read_file(dir.file("sub/out.txt")), "deeper");
  EXPECT_EQ(read_file(dir.file("in.txt")), "input again");
  EXPECT_EQ(std::filesystem::read_symlink(dir.file("link")), outside.file("precious.txt"));
  EXPECT_EQ(std::filesystem::read_symlink(dir.file("sub/etc")), outside.file("etc"));
  EXPECT_EQ(read_file(outside.file("precious.txt")), "precious");
  EXPECT_EQ(list_dir(outside.file("etc")), (std::vector<std::string>{"passwd"}));
  EXPECT_EQ(read_folder(dir.path).tree, result);

  // A run that replaced the link to a folder by a folder of its own writes into the folder, not
  // through the old link.
  FolderTree replaced = result;
  replaced["sub/etc"] = {FolderEntry::Kind::directory, ""};
  replaced["sub/etc/passwd"] = {FolderEntry::Kind::file, "module"};
  // Writing back from result to replaced turns sub/etc into a real folder and writes passwd inside
  // it. The file outside keeps "root".
  EXPECT_EQ(write_back(dir.path, result, replaced), "");
  EXPECT_EQ(read_file(dir.file("sub/etc/passwd")), "module");
  EXPECT_EQ(read_file(outside.file("etc/passwd")), "root");

  // Each bad name is refused with a message naming the folder and the name. The folder still
  // matches replaced afterwards, so the erase of out.txt in the same tree is not applied either.
  for (const char* name : {"../precious.txt", "sub/../../x", "/tmp/x", "sub//x", "./x", ""}) {
    SCOPED_TRACE(name);
    FolderTree leaving = replaced;
    leaving.erase("out.txt");
    leaving[name] = {FolderEntry::Kind::file, "escaped"};
    EXPECT_EQ(write_back(dir.path, replaced, leaving),
              "cannot write the run's files back into \"" + dir.path + "\": the name \"" + name +
                  "\" would leave the folder");
    EXPECT_EQ(read_folder(dir.path).tree, replaced);
  }
  EXPECT_EQ(read_file(outside.file("precious.txt")), "precious");
}

// tree_difference compares the first run's tree with another and names one differing entry,
// whether changed, missing or extra. It returns an empty string when the trees match.
TEST(SemihostingTest, FolderTreesCompared) {
  FolderTree first{{"a", {FolderEntry::Kind::file, "1"}}, {"b", {FolderEntry::Kind::file, "2"}}};
  FolderTree changed = first, fewer = first, more = first;
  changed["b"].bytes = "3";
  fewer.erase("a");
  more["c"] = {FolderEntry::Kind::link, "a"};
  EXPECT_EQ(tree_difference(first, first), "");
  EXPECT_EQ(tree_difference(first, changed), "\"b\" differs from the first run's");
  EXPECT_EQ(tree_difference(first, fewer), "\"a\" is missing, which the first run left");
  EXPECT_EQ(tree_difference(first, more), "\"c\" is there, which the first run did not leave");
}

}  // namespace
