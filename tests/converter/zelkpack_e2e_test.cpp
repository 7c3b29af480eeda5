// Runs the built converter in a directory of its own, with small fake dumpers that print a
// listing, and compares its standard error, exit status and every file it leaves.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "listing_text.h"
#include "process.h"
#include "tiny_elf.h"

namespace {

const std::string TEMP = "__tmpqelpfile__.tmp";
std::string help_text(const std::string& argument) {
  return "Help: " + argument + "\n" + "   Usage: " + ZELKPACK_BIN +
         " <ELF-file> <Mod-file> [Objdump-cmd]\n"
         "\n"
         "This program creates a ZELK .mod file from an\n"
         "ELF file. The ELF file must be generated with\n"
         "relocation information and with the text\n"
         "section starting at location 0 (instead of\n"
         "the default of 0x8000) and with OPXMod_Load\n"
         "as the entry point\n"
         "\n"
         "For the KRP tool set, use the following link\n"
         "options:\n\n"
         "  -Ttext  0          make the text section start at location 0\n"
         "  --emit-relocs      put relocation information in ELF\n"
         "  -entry OPXMod_Load make OPXMod_Load the entry point\n"
         "\n"
         "There may be a combination of link options/scatter file\n"
         "commands which create an equivalent ELF file using the \n"
         "ARM ADS tool set.\n"
         "\n"
         "\n";
}

const std::string USAGE =
    std::string("Usage: ") + ZELKPACK_BIN + " <ELF-file> <Mod-file> [Objdump-cmd]\n";

class ZelkpackTest : public testing::Test {
 protected:
  TempDir dir;

  void write_elf(const TinyElf& elf, const std::string& name = "app.elf") {
    write_file(dir.file(name), build_elf(elf));
  }

  // A dumper that notes that it ran, runs the extra shell lines and prints the listing.
  void write_dumper(const std::string& listing, const std::string& extra = "",
                    const std::string& name = "dump") {
    write_file(dir.file("listing.txt"), listing);
    write_file(dir.file(name), "#!/bin/sh\ntouch ran\n" + extra + "cat listing.txt\n");
    make_executable(dir.file(name));
  }

  ProcessResult run(std::vector<std::string> arguments,
                    const std::vector<std::pair<std::string, std::string>>& env = {}) {
    arguments.insert(arguments.begin(), ZELKPACK_BIN);
    ProcessResult result = run_process(arguments, dir.path, env);
    EXPECT_EQ(result.out, "");
    return result;
  }

  bool exists(const std::string& name) { return file_exists(dir.file(name)); }
};

// A listing for usual_program(): records of every kind, and a symbol name longer than any
// fixed line buffer followed by more records.
const std::string USUAL_LISTING =
    FORMAT +
    section(".text",
            "00000020 R_ARM_ABS32       .data\n"
            "00000028 R_ARM_PC24        f\n"
            "0000002c R_ARM_PLT32       g\n"
            "00000024 R_ARM_ABS32       " + std::string(400, 'L') + "\n"
            "00000030 R_ARM_ABS32       .rodata\n") +
    section(".debug_info", "00000006 R_ARM_ABS32 .debug_abbrev\n00000010 R_ARM_REL32 x\n") +
    section(".data", "00000004 R_ARM_ABS32       .rodata\n") +
    section(".rodata", "00000008 R_ARM_ABS32       .text\n");

std::string usual_expected_module() {
  std::string module = usual_module(expected_header(0x100, 0x114, 0x120, 0x10));
  paste_at_image_offset(module, 0x100,
                        le_words({0x20, 0x24, 0x30, 0x84, 0x48}) + std::string(0x0C, '\0'));
  return module;
}

TEST_F(ZelkpackTest, HelpAndUsage) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-h"}, help_text("-h")},
      {{"--help"}, help_text("--help")},
      {{"my-house.elf"}, help_text("my-house.elf")},
      {{"-H"}, USAGE},
      {{"app.elf"}, USAGE},
      {{}, USAGE},
      {{"a", "b", "c", "d"}, USAGE},
      {{"-h", "-h", "-h", "-h"}, USAGE},
  };
  for (const auto& [arguments, err] : cases) {
    SCOPED_TRACE(arguments.empty() ? "(none)" : arguments[0]);
    ProcessResult result = run(arguments);
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(result.exit_status, 1);
  }
  EXPECT_TRUE(list_dir(dir.path).empty());
}

TEST_F(ZelkpackTest, ConvertsAndRemovesTheListing) {
  write_elf(usual_program());
  write_dumper(USUAL_LISTING, "printf '%s\\n' \"$@\" > arguments\n");
  ProcessResult result = run({"app.elf", "app.mod", "./dump"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(read_file(dir.file("app.mod")), usual_expected_module());
  EXPECT_EQ(read_file(dir.file("arguments")), "-r\napp.elf\n");
  EXPECT_EQ(list_dir(dir.path),
            (std::vector<std::string>{"app.elf", "app.mod", "arguments", "dump", "listing.txt",
                                      "ran"}));
}

// Two arguments run the default dumper, found on the search path; a third one may carry options.
TEST_F(ZelkpackTest, DumperCommandDefaultAndWithOptions) {
  write_elf(usual_program());
  write_dumper(USUAL_LISTING, "printf '%s\\n' \"$@\" > arguments\n", "arm-elf-objdump");
  std::string path = dir.path + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  ProcessResult result = run({"app.elf", "app.mod"}, {{"PATH", path}});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(read_file(dir.file("app.mod")), usual_expected_module());

  // A command line far longer than 255 characters.
  std::string option = "--option=" + std::string(300, 'o');
  result = run({"app.elf", "other.mod", "./arm-elf-objdump " + option});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(read_file(dir.file("other.mod")), usual_expected_module());
  EXPECT_EQ(read_file(dir.file("arguments")), option + "\n-r\napp.elf\n");
}

// A path with characters the shell would act on reaches the dumper as one argument.
TEST_F(ZelkpackTest, ElfPathsReachTheDumperWhole) {
  const std::string names[] = {"a b.elf", "x;touch PWNED", "it's $HOME.elf", "a\"b`c`.elf",
                               std::string(200, 'd') + "-" + std::string(50, 'e') + ".elf"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    write_elf(usual_program(), name);
    write_dumper(USUAL_LISTING, "test -f \"$2\" && test $# = 2 || exit 9\n");
    ProcessResult result = run({name, "app.mod", "./dump"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(read_file(dir.file("app.mod")), usual_expected_module());
    EXPECT_FALSE(exists("PWNED"));
    EXPECT_FALSE(exists(TEMP));
  }
}

struct ElfFailure {
  const char* what;
  std::string elf;  // empty with no file
  bool present;
  std::string err;
};

// Problems found in the ELF file end the run before the dumper runs or a module is opened.
TEST_F(ZelkpackTest, ElfFailures) {
  std::string usual = build_elf(usual_program());
  TinyElf far = usual_program();
  far.shoff = static_cast<uint32_t>(usual.size() + 41);
  TinyElf table_outside = usual_program();
  table_outside.shoff = static_cast<uint32_t>(usual.size() + 40);
  char offset[16];
  std::snprintf(offset, sizeof offset, "%zx", usual.size() + 40);
  const ElfFailure cases[] = {
      {"missing", "", false, "Cannot open elf file \"app.elf\" for reading\n"},
      {"empty", "", true, "fileSize=0\nFile \"app.elf\" is corrupt\n"},
      {"shorter than a header", usual.substr(0, 40), true,
       "ELF file \"app.elf\" is too short: 40 bytes read, an ELF header takes 52\n"},
      {"section headers too far", build_elf(far), true,
       "Malformed Elf, read " + std::to_string(usual.size()) + " bytes\n"},
      {"section header table outside", build_elf(table_outside), true,
       "Section header table of \"app.elf\" lies outside the file: 7 headers of 40 bytes at "
       "offset 0x" + std::string(offset) + ", " + std::to_string(usual.size()) + " bytes read\n"},
  };
  write_dumper(USUAL_LISTING);
  write_file(dir.file("app.mod"), "old");
  for (const ElfFailure& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(dir.file("app.elf").c_str());
    if (c.present) write_file(dir.file("app.elf"), c.elf);
    ProcessResult result = run({"app.elf", "app.mod", "./dump"});
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_FALSE(exists("ran"));
    EXPECT_EQ(read_file(dir.file("app.mod")), "old");
  }

  mkdir(dir.file("folder").c_str(), 0755);
  ProcessResult result = run({"folder", "app.mod", "./dump"});
  EXPECT_EQ(result.err, "Cannot open elf file \"folder\" for reading\n");
  EXPECT_EQ(result.exit_status, 1);
}

// A file too large for memory; its size shows in the message's int field as its low 32 bits.
TEST_F(ZelkpackTest, ElfTooLargeForMemory) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer reports a failed allocation on standard error";
#endif
  const off_t size = (off_t{1} << 43) + 52;
  write_file(dir.file("app.elf"), "");
  if (truncate(dir.file("app.elf").c_str(), size) != 0) GTEST_SKIP() << "no sparse file";
  write_dumper(USUAL_LISTING);
  ProcessResult result = run({"app.elf", "app.mod", "./dump"});
  EXPECT_EQ(result.err, "Cannot allocate memory size = 52\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_FALSE(exists("ran"));
  EXPECT_FALSE(exists("app.mod"));
}

struct ListingFailure {
  const char* what;
  std::string listing;
  std::string err;
  bool listing_left;
};

// Listing problems end the run before the module is opened; the listing file is removed except
// when it did not look like a listing at all.
TEST_F(ZelkpackTest, ListingFailures) {
  const std::string invalid =
      "Invalid reloc file \"__tmpqelpfile__.tmp\"\nUse ld option \"--emit-relocs\"\nAnd verify "
      "objdump command parameter \"./dump\"\n";
  const ListingFailure cases[] = {
      {"empty", "", invalid, true},
      {"no format line", "app.elf: file format elf32-i386\n" + section(".text", ""), invalid, true},
      {"unknown section", FORMAT + section(".ARM.exidx", "00000000 R_ARM_PREL31 .text\n"),
       "Unknown section name \".ARM.exidx]:\"\n", false},
      {"unknown type",
       FORMAT + section(".text", "00000010 R_ARM_ABS32 a\n00000014 R_ARM_CALL f\n"),
       "Unknown type \"R_ARM_CALL\"\n", false},
      {"section line with leading blanks", FORMAT + " RELOCATION RECORDS FOR [.text]:\n",
       "Cannot parse section name for line:\n RELOCATION RECORDS FOR [.text]:\n\n", false},
      {"offset into the flags", FORMAT + section(".data", "40000000 R_ARM_ABS32 a\n"),
       "Relocation offset 0x40000000 reaches into the section flags in line:\n"
       "40000000 R_ARM_ABS32 a\n\n",
       false},
  };
  write_elf(usual_program());
  write_file(dir.file("app.mod"), "old");
  for (const ListingFailure& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(dir.file(TEMP).c_str());
    write_dumper(c.listing);
    ProcessResult result = run({"app.elf", "app.mod", "./dump"});
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(exists(TEMP), c.listing_left);
    if (c.listing_left) {
      EXPECT_EQ(read_file(dir.file(TEMP)), c.listing);
    }
    EXPECT_EQ(read_file(dir.file("app.mod")), "old");
  }
}

// The whole command line is shown, and the listing the dumper began is removed first.
TEST_F(ZelkpackTest, FailingDumper) {
  write_elf(usual_program());
  write_elf(usual_program(), "a b.elf");
  write_dumper(FORMAT, "cat listing.txt; exit 3\n");
  ProcessResult result = run({"app.elf", "app.mod", "./dump"});
  EXPECT_EQ(result.err, "Function \"./dump -r app.elf > __tmpqelpfile__.tmp\" returned 768\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(list_dir(dir.path),
            (std::vector<std::string>{"a b.elf", "app.elf", "dump", "listing.txt", "ran"}));

  result = run({"a b.elf", "app.mod", "./dump"});
  EXPECT_EQ(result.err, "Function \"./dump -r 'a b.elf' > __tmpqelpfile__.tmp\" returned 768\n");
}

// Whether the file system lets a directory be sought to its end: ext4 and overlayfs do, tmpfs
// (Debian 13's /tmp) does not.
bool directories_seek(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool seeks = fd >= 0 && lseek(fd, 0, SEEK_END) >= 0;
  if (fd >= 0) close(fd);
  return seeks;
}

// A listing that cannot be read is left where it is, and a directory in its place is never
// removed.
TEST_F(ZelkpackTest, UnreadableListing) {
  write_elf(usual_program());
  write_dumper("", "rm -f " + TEMP + "; mkdir " + TEMP + "\n");
  ProcessResult result = run({"app.elf", "app.mod", "./dump"});
  EXPECT_EQ(result.err, directories_seek(dir.path) ? "Error 32 reading file \"__tmpqelpfile__.tmp\"\n"
                                                   : "Cannot seek to end of file \"__tmpqelpfile__.tmp\" err = -1\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(exists(TEMP));
  EXPECT_FALSE(exists("app.mod"));
}

TEST_F(ZelkpackTest, ModuleCannotBeOpened) {
  write_elf(usual_program());
  write_dumper(USUAL_LISTING);
  ProcessResult result = run({"app.elf", "no/app.mod", "./dump"});
  EXPECT_EQ(result.err, "Cannot open mod file \"no/app.mod\"\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(exists("ran"));
  EXPECT_FALSE(exists(TEMP));
}

struct ModuleFailure {
  const char* what;
  TinyElf elf;
  std::string listing;
  std::string err;
};

TinyElf changed(void (*change)(TinyElf&)) {
  TinyElf elf = usual_program();
  change(elf);
  return elf;
}

// Failures once the module file exists remove it, also when a file of that name was there.
TEST_F(ZelkpackTest, ModuleFailuresLeaveNoModule) {
  const ModuleFailure cases[] = {
      {"text not at 0", changed([](TinyElf& e) { e.sections[0].addr = 0x8000; }), USUAL_LISTING,
       "Text section at 0x00008000, must be at 0x00000000\nUse ld option \"-Ttext 0\"\n"},
      {"entry at the end of text", changed([](TinyElf& e) { e.entry = 0x40; }), USUAL_LISTING,
       "Entry point 0x00000040 not in text section [0x00000000 - 0x00000040]\n"},
      {"no text", changed([](TinyElf& e) { e.sections[0].name = ".code"; }), FORMAT,
       "No .text section in elf file \"app.elf\"\n"},
      {"no bss", changed([](TinyElf& e) { e.sections.pop_back(); }), FORMAT,
       "No .bss section in elf file \"app.elf\"\n"},
      {"no section headers at the limit of the header offset",
       changed([](TinyElf& e) {
         e.shnum = 0;
         e.shoff = static_cast<uint32_t>(build_elf(e).size() + 40);
       }),
       FORMAT, "No .text section in elf file \"app.elf\"\n"},
      {"data records without data", changed([](TinyElf& e) { e.sections[2].name = ".data1"; }),
       USUAL_LISTING,
       "Relocation records for .data, but no .data section in elf file \"app.elf\"\n"},
      {"rodata records without rodata",
       changed([](TinyElf& e) { e.sections[1].name = ".rodata1"; }), USUAL_LISTING,
       "Relocation records for .rodata, but no .rodata section in elf file \"app.elf\"\n"},
  };
  for (const ModuleFailure& c : cases) {
    SCOPED_TRACE(c.what);
    write_elf(c.elf);
    write_dumper(c.listing);
    write_file(dir.file("app.mod"), "old");
    ProcessResult result = run({"app.elf", "app.mod", "./dump"});
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_FALSE(exists("app.mod"));
    EXPECT_FALSE(exists(TEMP));
  }
}

// A module that cannot be written is reported, and a device named as the module stays.
TEST_F(ZelkpackTest, FullDisk) {
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  write_elf(usual_program());
  write_dumper(USUAL_LISTING);
  ProcessResult result = run({"app.elf", "/dev/full", "./dump"});
  EXPECT_EQ(result.err, "Cannot write mod file \"/dev/full\": No space left on device\n");
  EXPECT_EQ(result.exit_status, 1);
  struct stat st;
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Two conversions in one directory share the listing file; each must read its own listing.
TEST_F(ZelkpackTest, ConcurrentConversionsInOneDirectory) {
  write_elf(usual_program(), "a.elf");
  write_elf(usual_program(), "b.elf");
  write_file(dir.file("dump"),
             "#!/bin/sh\n"
             "echo \"$2:     file format elf32-littlearm\"\n"
             "sleep 0.3\n"
             "echo 'RELOCATION RECORDS FOR [.text]:'\n"
             "echo 'OFFSET   TYPE              VALUE'\n"
             "case \"$2\" in a.elf) echo '00000020 R_ARM_ABS32 a' ;; *) echo '00000024 "
             "R_ARM_ABS32 b' ;; esac\n"
             "sleep 0.3\n"
             "echo\n");
  make_executable(dir.file("dump"));
  ProcessResult a, b;
  std::thread first([&] { a = run_process({ZELKPACK_BIN, "a.elf", "a.mod", "./dump"}, dir.path); });
  std::thread second([&] { b = run_process({ZELKPACK_BIN, "b.elf", "b.mod", "./dump"}, dir.path); });
  first.join();
  second.join();
  EXPECT_EQ(a.err + b.err, "");
  EXPECT_EQ(a.exit_status + b.exit_status, 0);
  for (auto [name, offset] : {std::pair{"a.mod", 0x20u}, std::pair{"b.mod", 0x24u}}) {
    SCOPED_TRACE(name);
    std::string module = usual_module(expected_header(0x100, 0x104, 0x120, 0x10));
    paste_at_image_offset(module, 0x100, le_words({offset}) + std::string(0x1C, '\0'));
    EXPECT_EQ(read_file(dir.file(name)), module);
  }
  EXPECT_FALSE(exists(TEMP));
}

const std::string SYMBOLS_LISTING =
    FORMAT +
    section(".text",
            "00000020 R_ARM_ABS32       table\n"
            "00000024 R_ARM_ABS32       stack_size\n"
            "00000030 R_ARM_ABS32       hook\n"
            "00000028 R_ARM_ABS32       *ABS*\n") +
    section(".data", "00000000 R_ARM_ABS32       OPXMod_Load\n00000004 R_ARM_ABS32       stack_size\n");

std::string program_with_symbols_module(uint32_t table_end, const std::vector<uint32_t>& table) {
  std::string module = usual_module(expected_header(0x100, table_end, 0x120, 0x10));
  paste_at_image_offset(module, 0xD0, le_words({0x10}));
  paste_at_image_offset(module, 0x100,
                        le_words(table) + std::string(0x20 - 4 * table.size(), '\0'));
  return module;
}

// The ELF's own records take out of the table the words that hold a constant: records against an
// absolute symbol (R_ARM_ABS32 or R_ARM_TARGET1), an undefined one and the null symbol. Every
// allocated section with contents is copied, the SHT_INIT_ARRAY one too.
TEST_F(ZelkpackTest, ElfRecordsTakeConstantsOutOfTheTable) {
  write_elf(usual_program_with_symbols(true, 0x10));
  write_dumper(SYMBOLS_LISTING);
  ProcessResult result = run({"app.elf", "app.mod", "./dump"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(read_file(dir.file("app.mod")), program_with_symbols_module(0x108, {0x20, 0x80}));
}

// A symbol table without relocation sections, and an entry point that is not OPXMod_Load: the
// module is written as the listing says, and each mistake is named after it.
TEST_F(ZelkpackTest, LinkMistakesAreWarnedAfterTheModule) {
  write_elf(usual_program_with_symbols(false, 0x14));
  write_dumper(FORMAT);
  ProcessResult result = run({"app.elf", "app.mod", "./dump"});
  EXPECT_EQ(result.err,
            "Warning: elf file \"app.elf\" has no relocation records, so the module's table is "
            "empty and every absolute address in it keeps its link-time value; use ld option "
            "\"--emit-relocs\"\n"
            "Warning: entry point 0x00000010 is not OPXMod_Load at 0x00000014; use ld option "
            "\"-e OPXMod_Load\"\n");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(read_file(dir.file("app.mod")), program_with_symbols_module(0x100, {}));
}

}  // namespace
