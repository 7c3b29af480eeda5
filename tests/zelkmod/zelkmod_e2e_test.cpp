// Runs the built zelkmod in a directory of its own on small modules written from their parts,
// and compares standard output, standard error and exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_fixture.h"
#include "process.h"
#include "tiny_elf.h"

namespace {

class ZelkmodTest : public testing::Test {
 protected:
  TempDir dir;

  void write_module(const std::string& name, const std::string& bytes) { write_file(dir.file(name), bytes); }

  ProcessResult zelkmod(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), ZELKMOD_BIN);
    return run_process(arguments, dir.path);
  }

  void expect(const ProcessResult& result, int status, const std::string& out, const std::string& err = "") {
    EXPECT_EQ(result.exit_status, status);
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, err);
  }
};

// The prologue of a module with an empty table runs 33 instructions: the branch over the
// parameter words, 11 to the relocation loop, its one pass of 6, 8 to the clearing loop, its one
// pass of 3, and 4 to the jump. Each table entry adds a pass of 6 and each cleared word one of 3.
constexpr int EMPTY_PROLOGUE = 33;

// After any fault of a run on the default core, with neither --cpu nor an ELF that chose it.
const std::string DEFAULT_CORE_HINT =
    "  the core is ARMv5TE, the default without --cpu or an ELF to compare: code built for ARMv7-A runs with --cpu "
    "armv7-a\n";
// The memory checks' line of a run that used no stack: every run of these hand-made modules.
const std::string NO_STACK = "  stack: 0 bytes used\n";

TEST_F(ZelkmodTest, InfoNamesTheParameterWordsAndTheLayout) {
  write_module("answer.mod", module_file(answer_module()));
  expect(zelkmod({"info", "answer.mod"}), 0,
         "module             answer.mod, 184 bytes\n"
         "reloc_table_start  0x00000014  word 1: table start, the .bss address\n"
         "reloc_table_end    0x00000018  word 2: table end\n"
         "bss_end            0x0000001c  word 3: end of .bss\n"
         "entry_offset       0x00000000  word 4: entry point, ARM state\n"
         "image size         0x0000001c  28 bytes after the prologue\n"
         "table              0x00000014-0x00000018, 4 bytes, 1 entry\n"
         ".bss               0x00000014-0x0000001c, 8 bytes\n"
         "prologue           standard\n");

  ModuleParts thumb = answer_module();
  thumb.entry_offset = 0x11;
  thumb.reloc_table_end = 0x1c;
  std::string changed = with_word(with_word(module_file(thumb), 6, 0xE1A00000), 38, 1);
  write_module("thumb.mod", changed);
  ProcessResult info = zelkmod({"info", "thumb.mod"});
  EXPECT_EQ(info.exit_status, 0);
  EXPECT_NE(info.out.find("entry_offset       0x00000011  word 4: entry point, Thumb state\n"), std::string::npos);
  EXPECT_NE(info.out.find("table              0x00000014-0x0000001c, 8 bytes, 2 entries\n"), std::string::npos);
  EXPECT_TRUE(info.out.ends_with("prologue           not standard: words 6, 38 differ\n")) << info.out;
}

TEST_F(ZelkmodTest, RelocsListsEveryEntryWithItsWordAndTarget) {
  ModuleParts parts = answer_module();
  // Three entries: the answer's pointer, a word pointing past the image, one outside the image.
  parts.image[4] = 0x00000100;
  parts.image.insert(parts.image.end(), {0x0000000C, 0x00000010, 0x00000400, 0});
  parts.reloc_table_start = 0x1c;
  parts.reloc_table_end = 0x28;
  parts.bss_end = 0x2c;
  write_module("m.mod", module_file(parts));
  expect(zelkmod({"relocs", "m.mod"}), 0,
         "entry  offset      word        target\n"
         "    0  0x0000000c  0x00000010  0x00000010\n"
         "    1  0x00000010  0x00000100  outside the image\n"
         "    2  0x00000400  -           entry outside the image\n");

  parts.reloc_table_end = 0x18;  // before the start
  write_module("crossed.mod", module_file(parts));
  expect(zelkmod({"relocs", "crossed.mod"}), 1, "",
         "zelkmod: the table's parameter words of \"crossed.mod\" are inconsistent; zelkmod check tells how\n");
}

TEST_F(ZelkmodTest, RunReturnsTheSameAnswerAtEveryLoadAddress) {
  write_module("answer.mod", module_file(answer_module()));
  const std::string count = std::to_string(EMPTY_PROLOGUE + 6 + 3 + 3) + " instructions\n" + NO_STACK;
  expect(zelkmod({"run", "answer.mod", "--load", "0x00100000", "--load", "0x2345670", "--load", "8"}), 0,
         "load 0x00100000: r0 = 0x0000002a (42), " + count + "load 0x02345670: r0 = 0x0000002a (42), " + count +
             "load 0x00000008: r0 = 0x0000002a (42), " + count + "every run returned r0 = 0x0000002a (42)\n");
}

// --expect adds a last line once every run returned the same r0: 0 for the expected value (which
// may be given negative), EXIT_UNEXPECTED_VALUE (3) for another; runs that disagree or fault
// end as they would without it, with their own account.
TEST_F(ZelkmodTest, RunExpectsAValue) {
  write_module("answer.mod", module_file(answer_module()));
  const std::string count = std::to_string(EMPTY_PROLOGUE + 6 + 3 + 3) + " instructions\n" + NO_STACK;
  const std::string runs = "load 0x00100000: r0 = 0x0000002a (42), " + count + "load 0x00000008: r0 = 0x0000002a (42), " +
                           count + "every run returned r0 = 0x0000002a (42)\n";
  expect(zelkmod({"run", "answer.mod", "--load", "0x00100000", "--load", "8", "--expect", "0x2a"}), 0,
         runs + "as expected: r0 = 0x0000002a (42)\n");
  expect(zelkmod({"run", "answer.mod", "--load", "0x00100000", "--load", "8", "--expect", "-42"}), 3,
         runs + "expected r0 = 0xffffffd6 (-42), not r0 = 0x0000002a (42)\n");

  ModuleParts unrelocated = answer_module();
  unrelocated.reloc_table_end = unrelocated.reloc_table_start;
  write_module("m.mod", module_file(unrelocated));
  ProcessResult disagreeing = zelkmod({"run", "m.mod", "--load", "8", "--load", "16", "--expect", "42"});
  EXPECT_EQ(disagreeing.exit_status, 1);
  EXPECT_TRUE(disagreeing.out.ends_with("the runs returned different values of r0\n")) << disagreeing.out;
  ProcessResult faulting = zelkmod({"run", "m.mod", "--load", "0x00100000", "--expect", "42"});
  EXPECT_EQ(faulting.exit_status, 1);
  EXPECT_TRUE(faulting.out.starts_with("load 0x00100000: read from unmapped memory")) << faulting.out;
}

TEST_F(ZelkmodTest, RunPassesArgumentsAndTheWordsBelow) {
  // r0 = r0 - r1 + the word that the prologue copied from L - 4 into the word below the image.
  ModuleParts parts = {0x10, 0x10, 0x10, 0x00,
                       {
                           0xE0400001,  // SUB r0, r0, r1
                           0xE51F2010,  // LDR r2, [pc, #-16]   image offset -4
                           0xE0800002,  // ADD r0, r0, r2
                           0xE12FFF1E,  // BX lr
                       }};
  write_module("m.mod", module_file(parts));
  expect(zelkmod({"run", "m.mod", "--args", "-5", "0x10", "--below", "7", "1000"}), 0,
         "load 0x00100000: r0 = 0x000003d3 (979), " + std::to_string(EMPTY_PROLOGUE + 4) + " instructions\n" + NO_STACK);
}

// Loaded low, a word that was never relocated reads the module's own bytes instead of faulting:
// the runs disagree with each other and with the ELF.
TEST_F(ZelkmodTest, RunsThatDisagreeAreReported) {
  ModuleParts parts = answer_module();
  parts.reloc_table_end = parts.reloc_table_start;
  write_module("m.mod", module_file(parts));
  TinyElf elf;
  elf.sections = {text_section(le_words({parts.image.begin(), parts.image.begin() + 5})),
                  bss_section(0x14, 8)};
  write_file(dir.file("m.elf"), build_elf(elf));
  const std::string count = std::to_string(EMPTY_PROLOGUE + 3) + " instructions\n" + NO_STACK;
  // At 8 the word at 0x10 is the module's word 2 (0x14); at 16 its first word, the branch.
  expect(zelkmod({"run", "m.mod", "--load", "8", "--load", "16", "--compare", "m.elf"}), 1,
         "load 0x00000008: r0 = 0x00000014 (20), " + count + "load 0x00000010: r0 = 0xea000003 (-369098749), " +
             count +
             "the runs returned different values of r0\n"
             "ELF at its link address: r0 = 0x0000002a (42), 3 instructions\n" + NO_STACK +
             "the module's r0 differs from the ELF's: 0x00000014 against 0x0000002a\n");
  expect(zelkmod({"run", "m.mod", "--load", "8", "--compare", "m.elf"}), 1,
         "load 0x00000008: r0 = 0x00000014 (20), " + count +
             "ELF at its link address: r0 = 0x0000002a (42), 3 instructions\n" + NO_STACK +
             "the module's r0 differs from the ELF's: 0x00000014 against 0x0000002a\n");
}

TEST_F(ZelkmodTest, AnAddressThatWasNeverRelocatedIsDiagnosed) {
  ModuleParts parts = answer_module();
  parts.reloc_table_end = parts.reloc_table_start;  // the answer's pointer keeps its link address
  write_module("m.mod", module_file(parts));
  expect(zelkmod({"run", "m.mod", "--load", "0x00100000"}), 1,
         "load 0x00100000: read from unmapped memory at 0x00000010, pc 0x001000a0 (image offset 0x00000004), "
         "after " + std::to_string(EMPTY_PROLOGUE + 1) + " instructions\n"
         "  0x00000010 lies below the image size 0x0000001c: it looks like an absolute address that was never "
         "relocated\n" + DEFAULT_CORE_HINT + NO_STACK);
}

TEST_F(ZelkmodTest, FaultsOfOtherKinds) {
  ModuleParts parts = {0x10, 0x10, 0x10, 0x00,
                       {
                           0xE3A01201,  // MOV r1, #0x10000000
                           0xE5810000,  // STR r0, [r1]
                           0xE12FFF1E,  // BX lr
                           0,
                       }};
  write_module("store.mod", module_file(parts));
  expect(zelkmod({"run", "store.mod"}), 1,
         "load 0x00100000: write to unmapped memory at 0x10000000, pc 0x001000a0 (image offset 0x00000004), "
         "after " + std::to_string(EMPTY_PROLOGUE + 1) + " instructions\n" + DEFAULT_CORE_HINT + NO_STACK);
  // With the core chosen, no word of it.
  expect(zelkmod({"run", "store.mod", "--cpu", "armv5te"}), 1,
         "load 0x00100000: write to unmapped memory at 0x10000000, pc 0x001000a0 (image offset 0x00000004), "
         "after " + std::to_string(EMPTY_PROLOGUE + 1) + " instructions\n" + NO_STACK);
  parts.image[1] = 0xE7F001F0;  // permanently undefined (UDF #16)
  write_module("undefined.mod", module_file(parts));
  expect(zelkmod({"run", "undefined.mod"}), 1,
         "load 0x00100000: undefined instruction at pc 0x001000a0 (image offset 0x00000004), after " +
             std::to_string(EMPTY_PROLOGUE + 1) +
             " instructions\n"
             "  the core is ARMv5TE; code built for ARMv7-A runs with --cpu armv7-a\n" + NO_STACK);
  parts.image[1] = 0xE7F000F0;  // UDF #0: the compiler's own trap, never a hint about the core
  write_module("trap.mod", module_file(parts));
  expect(zelkmod({"run", "trap.mod"}), 1,
         "load 0x00100000: the program's own trap (udf: __builtin_trap() or undefined behaviour the compiler "
         "found) at pc 0x001000a0 (image offset 0x00000004), after " + std::to_string(EMPTY_PROLOGUE + 1) +
             " instructions\n" + NO_STACK);
  parts.image[1] = 0xEF000000;  // SVC 0: nothing on the module's side handles it
  write_module("svc.mod", module_file(parts));
  parts.image[1] = 0xE320F003;  // WFI: no interrupt ever comes
  write_module("wfi.mod", module_file(parts));
  expect(zelkmod({"run", "wfi.mod", "--cpu", "armv7-a"}), 1,
         "load 0x00100000: halted at pc 0x001000a4 (image offset 0x00000008), waiting for an interrupt that never "
         "comes, after " + std::to_string(EMPTY_PROLOGUE + 2) + " instructions\n" + NO_STACK);
  ProcessResult svc = zelkmod({"run", "svc.mod"});
  EXPECT_EQ(svc.exit_status, 1);
  EXPECT_EQ(svc.out, "load 0x00100000: exception 2 (svc) at pc 0x001000a0 (image offset 0x00000004), after " +
                         std::to_string(EMPTY_PROLOGUE + 1) +
                         " instructions\n"
                         "  svc #0x0 is no semihosting call, which is svc #0x123456 in ARM state, svc #0xab in "
                         "Thumb state or bkpt #0xab\n" + DEFAULT_CORE_HINT + NO_STACK);
}

// Thumb-2 code mixes two- and four-byte instructions; the count is of instructions, exact at the
// limit and at a fault inside a block.
TEST_F(ZelkmodTest, InstructionCountsAreExact) {
  ModuleParts loop = {0x0c, 0x0c, 0x0c, 0x01,
                      {
                          0x0101F101,  // 0x00 ADD.W r1, r1, #1
                          0xD1FB3801,  // 0x04 SUBS r0, #1; 0x06 BNE 0x00
                          0x47704608,  // 0x08 MOV r0, r1; 0x0a BX lr
                      }};
  write_module("loop.mod", module_file(loop));
  expect(zelkmod({"run", "loop.mod", "--cpu", "armv7-a", "--args", "1000", "0"}), 0,
         "load 0x00100000: r0 = 0x000003e8 (1000), " + std::to_string(EMPTY_PROLOGUE + 3 * 1000 + 2) +
             " instructions\n" + NO_STACK);
  // Two passes and the first instruction of the third.
  expect(zelkmod({"run", "loop.mod", "--cpu", "armv7-a", "--args", "1000", "0", "--max-instructions",
                  std::to_string(EMPTY_PROLOGUE + 7)}),
         1,
         "load 0x00100000: stopped at the instruction limit after " + std::to_string(EMPTY_PROLOGUE + 7) +
             " instructions, pc 0x001000a0 (image offset 0x00000004); raise it with --max-instructions\n" + NO_STACK);

  ModuleParts fault = {0x0c, 0x0c, 0x0c, 0x01,
                       {
                           0x0101F101,  // 0x00 ADD.W r1, r1, #1
                           0x06122210,  // 0x04 MOVS r2, #0x10; 0x06 LSLS r2, r2, #24
                           0x47706810,  // 0x08 LDR r0, [r2]; 0x0a BX lr
                       }};
  write_module("fault.mod", module_file(fault));
  expect(zelkmod({"run", "fault.mod", "--cpu", "armv7-a"}), 1,
         "load 0x00100000: read from unmapped memory at 0x10000000, pc 0x001000a4 (image offset 0x00000008), after " +
             std::to_string(EMPTY_PROLOGUE + 3) + " instructions\n" + NO_STACK);
}

TEST_F(ZelkmodTest, AModuleThatLoopsForeverStopsAtTheInstructionLimit) {
  ModuleParts parts = {0x08, 0x08, 0x08, 0x04, {0, 0xEAFFFFFE /* B . */}};
  write_module("loop.mod", module_file(parts));
  expect(zelkmod({"run", "loop.mod", "--max-instructions", "1000"}), 1,
         "load 0x00100000: stopped at the instruction limit after 1000 instructions, pc 0x001000a0 (image offset "
         "0x00000004); raise it with --max-instructions\n" + NO_STACK);
  // The default limit ends it too.
  expect(zelkmod({"run", "loop.mod", "--load", "0x4000"}), 1,
         "load 0x00004000: stopped at the instruction limit after 100000000 instructions, pc 0x000040a0 (image "
         "offset 0x00000004); raise it with --max-instructions\n" + NO_STACK);
}

TEST_F(ZelkmodTest, HelpAndBadCommandLines) {
  ProcessResult help = zelkmod({"help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_TRUE(help.out.starts_with("usage: zelkmod <command> [<arguments>]\n")) << help.out;
  EXPECT_EQ(help.err, "");
  for (const char* command : {"info", "relocs", "check", "run"}) {
    ProcessResult own = zelkmod({command, "--help"});
    EXPECT_EQ(own.exit_status, 0);
    EXPECT_TRUE(own.out.starts_with(std::string("usage: zelkmod ") + command + " ")) << own.out;
    EXPECT_EQ(zelkmod({"help", command}).out, own.out);
  }

  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case cases[] = {
      {{}, "no command given"},
      {{"frob"}, "unknown command \"frob\""},
      {{"info"}, "info needs a MODULE"},
      {{"info", "a.mod", "b.mod"}, "unexpected argument \"b.mod\""},
      {{"check", "a.mod", "a.elf", "c"}, "unexpected argument \"c\""},
      {{"relocs", "-v", "a.mod"}, "unknown option \"-v\""},
      {{"run"}, "run needs a MODULE"},
      {{"run", "a.mod", "--load", "0x102"}, "--load: load address 0x00000102 is not word-aligned with room for two "
                                            "words below it"},
      {{"run", "a.mod", "--load", "0x100000000"}, "--load: \"0x100000000\" is not a 32-bit address"},
      {{"run", "a.mod", "--args", "1"}, "option --args needs two values"},
      {{"run", "a.mod", "--args", "1", "x"}, "--args: \"x\" is not a 32-bit number"},
      {{"run", "a.mod", "--cpu", "armv4"}, "--cpu: \"armv4\" is neither armv5te nor armv7-a"},
      {{"run", "a.mod", "--max-instructions", "0"}, "--max-instructions: \"0\" is not a number from 1 to 2^48"},
      {{"run", "a.mod", "--compare"}, "option --compare needs a value"},
      {{"run", "a.mod", "--expect", "0x1ffffffff"}, "--expect: \"0x1ffffffff\" is not a 32-bit number"},
      {{"run", "a.mod", "--stack", "4095"}, "--stack: \"4095\" is not a number of bytes from 4096 to 0x10000000"},
      {{"run", "a.mod", "--stack", "0x10001000"},
       "--stack: \"0x10001000\" is not a number of bytes from 4096 to 0x10000000"},
      {{"help", "frob"}, "unknown command \"frob\""},
      {{"run", "a.mod", "--gdb", "65536"}, "--gdb: \"65536\" is not a port number from 0 to 65535"},
      {{"run", "a.mod", "--gdb", "0", "--load", "0x1000", "--load", "0x2000"},
       "--gdb debugs one run: give at most one --load"},
  };
  for (const Case& c : cases) {
    ProcessResult result = zelkmod(c.arguments);
    SCOPED_TRACE(c.message);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("zelkmod: " + c.message + "\nusage: zelkmod ")) << result.err;
  }
}

// Whatever is given where a module belongs, every subcommand refuses it with one line that says
// what it is, before reading anything else.
TEST_F(ZelkmodTest, WhatIsNotAModuleIsRefusedByEverySubcommand) {
  write_file(dir.file("app.elf"), build_elf(usual_program()));
  write_file(dir.file("empty.mod"), "");
  std::string text;
  while (text.size() < 400) text += "The module is the program's image behind the loader prologue.\n";
  write_file(dir.file("notes.txt"), text);
  write_module("cut.mod", module_file(answer_module()).substr(0, 100));
  write_module("short.mod", module_file(answer_module()).substr(0, 155));
  struct Case {
    const char* file;
    std::string message;
  };
  const Case cases[] = {
      {"app.elf", "\"app.elf\" is an ELF file, not a module: convert it with zelkpack first"},
      {"empty.mod", "\"empty.mod\" is empty, not a module"},
      {"notes.txt", "\"notes.txt\" is not a module: it does not start with the standard 156-byte prologue"},
      {"cut.mod", "\"cut.mod\" is 100 bytes long, too short for a module's 156-byte prologue"},
      {"short.mod", "\"short.mod\" is 155 bytes long, too short for a module's 156-byte prologue"},
  };
  // Each subcommand, the file where the module belongs (FILE), with an ELF beside it or not.
  const std::vector<std::vector<std::string>> commands = {
      {"info", "FILE"}, {"relocs", "FILE"}, {"check", "FILE"}, {"check", "FILE", "app.elf"},
      {"run", "FILE"},  {"run", "FILE", "--compare", "app.elf"}};
  for (const Case& c : cases)
    for (std::vector<std::string> arguments : commands) {
      arguments[1] = c.file;
      SCOPED_TRACE(arguments[0] + " " + c.file);
      expect(zelkmod(arguments), 1, "", "zelkmod: " + c.message + "\n");
    }
}

TEST_F(ZelkmodTest, UnreadableInputs) {
  write_file(dir.file("not.elf"), std::string(60, 'x'));
  write_module("answer.mod", module_file(answer_module()));
  const std::string no_module =
      "  no module was made there: zelkpack makes one from the ELF, and a module project's build makes none "
      "when it has not run or stopped (a converter warning stops it); build it and read its first error\n";
  for (const char* command : {"info", "relocs", "check", "run"})
    expect(zelkmod({command, "missing.mod"}), 1, "",
           "zelkmod: cannot open \"missing.mod\": No such file or directory\n" + no_module);
  expect(zelkmod({"info", "."}), 1, "", "zelkmod: cannot read \".\": not a file\n");
  expect(zelkmod({"check", "answer.mod", "not.elf"}), 1, "", "zelkmod: \"not.elf\" is not an ELF file\n");
  expect(zelkmod({"run", "answer.mod", "--compare", "answer.mod"}), 1, "",
         "zelkmod: \"answer.mod\" is not an ELF file\n");
}

// A table longer than .bss is what the converter writes for a program with little .bss: info
// says so, and check finds nothing wrong with it.
TEST_F(ZelkmodTest, ATableLongerThanBssIsSound) {
  ModuleParts parts = answer_module();
  parts.image[5] = 0x00000010;  // 0x14 a second pointer to the answer
  parts.image[6] = 0x0000000c;  // 0x18 .bss, one word, and the table's first entry
  parts.image.push_back(0x14);  // 0x1c the table's second entry, past .bss
  parts.reloc_table_start = 0x18;
  parts.reloc_table_end = 0x20;
  parts.bss_end = 0x1c;
  write_module("m.mod", module_file(parts));
  ProcessResult info = zelkmod({"info", "m.mod"});
  EXPECT_EQ(info.exit_status, 0);
  EXPECT_NE(info.out.find("table              0x00000018-0x00000020, 8 bytes, 2 entries\n"
                          ".bss               0x00000018-0x0000001c, 4 bytes, shorter than the table: its last 4 "
                          "bytes lie past .bss, unused once loaded\n"),
            std::string::npos)
      << info.out;
  expect(zelkmod({"check", "m.mod"}), 0, "m.mod: no problems found\n");
}

}  // namespace
