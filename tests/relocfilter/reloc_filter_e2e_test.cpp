// zelkpack-reloc-filter run as zelkpack runs it, with small shell scripts as dumpers: what the
// dumper prints, its standard error and its exit status, and the filter's own failures.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process.h"

namespace {

const std::string usage =
    "Usage: zelkpack-reloc-filter DUMPER [ARGUMENT...]\n"
    "Runs DUMPER with the ARGUMENTs and copies its relocation listing to standard output, with\n"
    "the records of relative calls and jumps (R_ARM_CALL, R_ARM_JUMP24, R_ARM_THM_CALL,\n"
    "R_ARM_THM_JUMP24, R_ARM_THM_JUMP11, R_ARM_THM_JUMP8), of R_ARM_V4BX, R_ARM_PREL31 and\n"
    "R_ARM_TARGET2 given the type R_ARM_PC24, R_ARM_TARGET1 records given the type R_ARM_ABS32,\n"
    "the records of other allocated sections of a linked file (.init_array, .fini_array, ...)\n"
    "given as records of .text at their image offsets (from the section headers, read by running\n"
    "DUMPER again with the ARGUMENTs and -f -h), and the relocation sections of the unwind index\n"
    "(.ARM.exidx, .ARM.exidx.*) left out. The exit status is the dumper's.\n"
    "Example: zelkpack app.elf app.mod \"zelkpack-reloc-filter arm-none-eabi-objdump\"\n";

// A dumper that prints listing.txt, reports its arguments on standard error and ends with the
// given shell command.
void write_dumper(const TempDir& dir, const std::string& ending) {
  write_file(dir.file("dumper"),
             "#!/bin/sh\n"
             "cat \"$(dirname \"$0\")/listing.txt\"\n"
             "echo \"dumper ran with: $*\" >&2\n" +
                 ending + "\n");
  make_executable(dir.file("dumper"));
}

const std::string listing =
    "\n"
    "app.elf:     file format elf32-littlearm\n"
    "\n"
    "RELOCATION RECORDS FOR [.text]:\n"
    "OFFSET   TYPE              VALUE\n"
    "00000010 R_ARM_JUMP24      helper\n"
    "00000030 R_ARM_ABS32       .bss\n"
    "\n\n";
const std::string filtered_listing =
    "\n"
    "app.elf:     file format elf32-littlearm\n"
    "\n"
    "RELOCATION RECORDS FOR [.text]:\n"
    "OFFSET   TYPE              VALUE\n"
    "00000010 R_ARM_PC24        helper\n"
    "00000030 R_ARM_ABS32       .bss\n"
    "\n\n";

// Whatever the dumper's exit status, the listing it printed is filtered, its standard error passes
// unchanged, and its status (128 + the signal, when a signal ended it) is the filter's.
TEST(RelocFilterTest, PassesTheDumpersStandardErrorAndExitStatus) {
  struct Case {
    const char* ending;
    int status;
  };
  const Case cases[] = {{"exit 0", 0}, {"exit 1", 1}, {"exit 3", 3}, {"exit 255", 255}, {"kill -TERM $$", 143}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ending);
    TempDir dir;
    write_file(dir.file("listing.txt"), listing);
    write_dumper(dir, c.ending);
    ProcessResult run = run_process({RELOC_FILTER_BIN, dir.file("dumper"), "--wide", "-r", "app elf"}, dir.path);
    EXPECT_EQ(run.exit_status, c.status);
    EXPECT_EQ(run.out, filtered_listing);
    EXPECT_EQ(run.err, "dumper ran with: --wide -r app elf\n");
  }
}

// The dumper is looked up in PATH; its arguments reach it one by one, none split or joined.
TEST(RelocFilterTest, FindsTheDumperInPath) {
  TempDir dir;
  write_file(dir.file("listing.txt"), listing);
  write_dumper(dir, "printf '[%s]' \"$@\" >&2");
  ProcessResult run =
      run_process({RELOC_FILTER_BIN, "dumper", "-r", "a b.elf", ""}, dir.path, {{"PATH", dir.path + ":/usr/bin:/bin"}});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, filtered_listing);
  EXPECT_EQ(run.err, "dumper ran with: -r a b.elf \n[-r][a b.elf][]");
}

TEST(RelocFilterTest, DumperThatCannotBeStarted) {
  TempDir dir;
  write_file(dir.file("not-executable"), "#!/bin/sh\n");
  struct Case {
    std::string dumper;
    std::string message;
  };
  const Case cases[] = {
      {"no-such-dumper", "zelkpack-reloc-filter: cannot run \"no-such-dumper\": No such file or directory\n"},
      {dir.file("not-executable"),
       "zelkpack-reloc-filter: cannot run \"" + dir.file("not-executable") + "\": Permission denied\n"},
  };
  for (const Case& c : cases) {
    ProcessResult run = run_process({RELOC_FILTER_BIN, c.dumper, "-r", "app.elf"}, dir.path);
    EXPECT_EQ(run.exit_status, 127);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.message);
  }
}

TEST(RelocFilterTest, UsageAndHelp) {
  TempDir dir;
  ProcessResult bare = run_process({RELOC_FILTER_BIN}, dir.path);
  EXPECT_EQ(bare.exit_status, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.err, usage);

  for (const char* option : {"-h", "--help"}) {
    ProcessResult help = run_process({RELOC_FILTER_BIN, option}, dir.path);
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.out, usage);
    EXPECT_EQ(help.err, "");
  }
}

// Lines far longer than one read, NUL bytes, lines cut by the reads at every position, and a last
// line without a line end all come through byte for byte.
TEST(RelocFilterTest, CopiesLongListingsExactly) {
  std::string input = listing.substr(0, listing.find("00000010"));
  std::string expected = input;
  std::string long_value(300000, 'v');
  long_value[7] = '\0';
  input += "00000000 R_ARM_THM_JUMP24  " + long_value + "\n";
  expected += "00000000 R_ARM_PC24        " + long_value + "\n";
  for (int i = 0; i < 20000; ++i) {
    std::string offset = std::to_string(10000000 + i);
    if (i % 3 == 0) {
      input += offset + " R_ARM_ABS32       .data" + std::string(size_t(i % 17), ' ') + "\n";
      expected += offset + " R_ARM_ABS32       .data" + std::string(size_t(i % 17), ' ') + "\n";
    } else {
      input += offset + " R_ARM_THM_CALL    f" + std::to_string(i) + "\n";
      expected += offset + " R_ARM_PC24        f" + std::to_string(i) + "\n";
    }
  }
  input += "\nend of listing: 00000010 R_ARM_CALL";
  expected += "\nend of listing: 00000010 R_ARM_CALL";

  TempDir dir;
  write_file(dir.file("listing.txt"), input);
  write_dumper(dir, "exit 0");
  ProcessResult run = run_process({RELOC_FILTER_BIN, dir.file("dumper")}, dir.path);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_TRUE(run.out == expected) << "output of " << run.out.size() << " bytes, expected " << expected.size();
  EXPECT_EQ(run.err, "dumper ran with: \n");
}

// A listing that cannot be written is the filter's own failure, told apart from the dumper's.
TEST(RelocFilterTest, ListingThatCannotBeWritten) {
  TempDir dir;
  write_file(dir.file("listing.txt"), listing);
  write_dumper(dir, "exit 0");
  ProcessResult run = run_process(
      {"/bin/sh", "-c", "exec \"$0\" \"$1\" -r app.elf > /dev/full", RELOC_FILTER_BIN, dir.file("dumper")}, dir.path);
  EXPECT_EQ(run.exit_status, 125);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "dumper ran with: -r app.elf\n"
            "zelkpack-reloc-filter: cannot write the listing: No space left on device\n");
}

}  // namespace
