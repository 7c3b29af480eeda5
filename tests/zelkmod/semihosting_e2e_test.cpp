// zelkmod run serving semihosting to small modules written from their parts: output that passes
// through once, the ways a run ends, the comparison of runs, and the calls it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_fixture.h"
#include "process.h"

namespace {

class SemihostingRunTest : public testing::Test {
 protected:
  TempDir dir;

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


// ARM: one call with r0 = operation and r1 = parameter, then SYS_ERRNO, whose result it returns.
ModuleParts call_then_errno(uint32_t operation_instruction, uint32_t parameter_instruction) {
  return {0x1c, 0x1c, 0x20, 0x00,
          {
              operation_instruction,
              parameter_instruction,
              0xEF123456,  // SVC 0x123456
              0xE3A00013,  // MOV r0, #0x13 (SYS_ERRNO)
              0xEF123456,  // SVC 0x123456
              0xE12FFF1E,  // BX lr
              0,
              0,  // .bss
          }};
}

TEST_F(SemihostingRunTest, OutputPassesThroughOnceAndExitIsShown) {
  ModuleParts arm_bkpt = arm_exit_module();
  arm_bkpt.image[2] = 0xE1200A7B;  // BKPT 0xAB: the program goes on after it
  for (const auto& [name, parts] : {std::pair{"arm", arm_exit_module()}, std::pair{"arm bkpt", arm_bkpt},
                                    std::pair{"thumb", thumb_exit_module()}}) {
    SCOPED_TRACE(name);
    write_file(dir.file("m.mod"), module_file(parts));
    ProcessResult run = zelkmod({"run", "m.mod", "--load", "0x10000", "--load", "0x2345670"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    ASSERT_TRUE(run.out.starts_with("hi\nload 0x00010000: exit(3), ")) << run.out;
    EXPECT_NE(run.out.find("\nload 0x02345670: exit(3), "), std::string::npos) << run.out;
    EXPECT_TRUE(run.out.ends_with("\nevery run ended with exit(3)\n")) << run.out;
    expect(zelkmod({"run", "m.mod", "--load", "0x10000", "--load", "0x2345670", "--quiet"}), 0, "hi\n");
    expect(zelkmod({"run", "m.mod", "--quiet", "--expect-exit", "3"}), 0, "hi\n");
    expect(zelkmod({"run", "m.mod", "--quiet", "--expect-exit", "0"}), 3, "hi\n");
    ProcessResult wrong = zelkmod({"run", "m.mod", "--expect-exit", "-1"});
    EXPECT_EQ(wrong.exit_status, 3);
    EXPECT_TRUE(wrong.out.ends_with("\nnot every run ended with exit(-1), as --expect-exit asks\n")) << wrong.out;
  }
}

// A bad pointer gives the module an error number, never a fault; an unknown operation and an
// SVC that is no semihosting call are faults that say so.
TEST_F(SemihostingRunTest, BadPointersAndUnknownCalls) {
  write_file(dir.file("bad.mod"), module_file(call_then_errno(0xE3A00004, 0xE3A01201)));  // SYS_WRITE0 at 0x10000000
  ProcessResult bad = zelkmod({"run", "bad.mod", "--quiet"});
  expect(bad, 0, "");
  ProcessResult errno_value = zelkmod({"run", "bad.mod"});
  EXPECT_TRUE(errno_value.out.starts_with("load 0x00100000: r0 = 0x0000000e (14), ")) << errno_value.out;
  // SYS_SYSTEM: never a host command.
  write_file(dir.file("system.mod"), module_file(call_then_errno(0xE3A00012, 0xE1A0100F)));
  EXPECT_TRUE(zelkmod({"run", "system.mod"}).out.starts_with("load 0x00100000: r0 = 0x00000001 (1), "));

  write_file(dir.file("unknown.mod"), module_file(call_then_errno(0xE3A00099, 0xE3A01000)));
  expect(zelkmod({"run", "unknown.mod"}), 1,
         "load 0x00100000: exception 2 (svc) at pc 0x001000a4 (image offset 0x00000008), after 35 instructions\n"
         "  semihosting operation 0x99 is not one zelkmod serves\n"
         "  the core is ARMv5TE, the default without --cpu or an ELF to compare: code built for ARMv7-A runs with "
         "--cpu armv7-a\n"
         "  stack: 0 bytes used\n");
  ModuleParts svc = call_then_errno(0xE3A00004, 0xE3A01000);
  svc.image[2] = 0xEF0000AB;  // SVC 0xAB in ARM state: the Thumb call's number
  write_file(dir.file("svc.mod"), module_file(svc));
  expect(zelkmod({"run", "svc.mod", "--cpu", "armv5te"}), 1,
         "load 0x00100000: exception 2 (svc) at pc 0x001000a4 (image offset 0x00000008), after 35 instructions\n"
         "  svc #0xab is no semihosting call, which is svc #0x123456 in ARM state, svc #0xab in Thumb state or "
         "bkpt #0xab\n"
         "  stack: 0 bytes used\n");
}

// time() is the same for every run, --time sets it; the runtime's exit trap ends a run as exit().
TEST_F(SemihostingRunTest, TimeAndTheRuntimeTraps) {
  write_file(dir.file("time.mod"), module_file(call_then_errno(0xE3A00011, 0xE3A01000)));  // SYS_TIME
  ModuleParts time = call_then_errno(0xE3A00011, 0xE3A01000);
  time.image[3] = 0xE1A00000;  // NOP: return what SYS_TIME answered
  time.image[4] = 0xE1A00000;
  write_file(dir.file("time.mod"), module_file(time));
  ProcessResult run = zelkmod({"run", "time.mod", "--time", "1234", "--load", "0x10000", "--load", "0x20000"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_TRUE(run.out.ends_with("every run returned r0 = 0x000004d2 (1234)\n")) << run.out;

  ModuleParts trap = call_then_errno(0xE3A00005, 0xE1A00000);  // MOV r0, #5
  trap.image[2] = 0xE7F00EFE;  // UDF #0xEE: the runtime's exit, the status in r0
  write_file(dir.file("exit.mod"), module_file(trap));
  ProcessResult exited = zelkmod({"run", "exit.mod", "--expect-exit", "5"});
  EXPECT_EQ(exited.exit_status, 0);
  EXPECT_TRUE(exited.out.starts_with("load 0x00100000: exit(5), 35 instructions\n")) << exited.out;
  // --expect asks for a return: exit(5) is not r0 = 5.
  ProcessResult not_returned = zelkmod({"run", "exit.mod", "--expect", "5"});
  EXPECT_EQ(not_returned.exit_status, 3);
  EXPECT_TRUE(not_returned.out.ends_with("\nexpected r0 = 0x00000005 (5), not exit(5)\n")) << not_returned.out;
  trap.image[2] = 0xE7F00EFA;  // UDF #0xEA: the runtime's abort
  write_file(dir.file("abort.mod"), module_file(trap));
  expect(zelkmod({"run", "abort.mod"}), 1, "load 0x00100000: abort(), 35 instructions\n  stack: 0 bytes used\n");
}

// info says, from a scan of the bytes, that a module calls the host; a module without calls gets
// no such line.
TEST_F(SemihostingRunTest, InfoFindsTheCallsByAScan) {
  for (const auto& [parts, first] : {std::pair{arm_exit_module(), "0x00000008"}, std::pair{thumb_exit_module(), "0x00000004"}}) {
    write_file(dir.file("m.mod"), module_file(parts));
    ProcessResult info = zelkmod({"info", "m.mod"});
    EXPECT_EQ(info.exit_status, 0);
    EXPECT_TRUE(info.out.ends_with(std::string("prologue           standard\n"
                                               "semihosting        a scan of the image finds 2 semihosting calls, "
                                               "the first at image offset ") +
                                   first + ": the module calls the host, and runs under zelkmod, not on a handset\n"))
        << info.out;
  }
  write_file(dir.file("answer.mod"), module_file(answer_module()));
  EXPECT_TRUE(zelkmod({"info", "answer.mod"}).out.ends_with("prologue           standard\n"));
}

TEST_F(SemihostingRunTest, OptionMistakes) {
  write_file(dir.file("m.mod"), module_file(arm_exit_module()));
  ProcessResult missing = zelkmod({"run", "m.mod", "--files", "nowhere"});
  expect(missing, 1, "", "zelkmod: --files: \"nowhere\" is not a folder\n");
  for (const auto& [option, value, message] :
       {std::tuple{"--time", "soon", "--time: \"soon\" is not a number of seconds below 2^32"},
        std::tuple{"--expect-exit", "x", "--expect-exit: \"x\" is not a 32-bit number"},
        std::tuple{"--files", "", "--files: the folder's name is empty"}}) {
    ProcessResult result = zelkmod({"run", "m.mod", option, value});
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_TRUE(result.err.starts_with(std::string("zelkmod: ") + message + "\n")) << result.err;
  }
}

}  // namespace
