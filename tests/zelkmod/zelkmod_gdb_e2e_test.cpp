// zelkmod run --gdb: Debian's gdb-multiarch in batch mode debugging a module built with the ARM
// cross compiler at a load address other than 0, and the protocol spoken by hand for what a
// batch session cannot show (Ctrl-C, refused writes, detach, broken connections). Every wait is
// bounded: a session that hangs fails.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "background_process.h"
#include "gdb_packets.h"
#include "module_fixture.h"
#include "process.h"

namespace {

// The memory checks' line of a run: the stack it used, and where it went deepest.
const std::string STACK = "  stack: [0-9]+ bytes used[^\n]*\n";

// Upper bound in milliseconds on every wait: for zelkmod's first line, for its end, and for each
// protocol reply.
constexpr int WAIT_MS = 20000;
// A load address other than the default 0x00100000, so gdb has to apply the offsets zelkmod
// reports; written as zelkmod prints it, so it can be spliced into expected output.
const std::string load_address = "0x00234560";

// zelkmod run MODULE --gdb 0 ARGUMENTS in the background, and the port it waits on.
struct Served {
  BackgroundProcess process;
  // Stays empty when zelkmod printed no waiting line in time; callers check for that before
  // connecting.
  std::string port;
};

// Passing --gdb 0 lets the system choose a free port. The port is read back from zelkmod's first
// line of output, which must arrive within WAIT_MS and match the waiting message as a whole.
Served serve(const TempDir& dir, const std::string& module, std::vector<std::string> arguments) {
  std::vector<std::string> argv = {ZELKMOD_BIN, "run", module, "--gdb", "0"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  Served served{start_background(argv, dir.path), ""};
  std::optional<std::string> line = wait_for_first_line(served.process, WAIT_MS);
  std::smatch match;
  // Static, so the pattern is compiled only once across all calls.
  static const std::regex waiting("waiting for gdb on 127\\.0\\.0\\.1:([0-9]+)");
  if (line && std::regex_match(*line, match, waiting)) served.port = match[1];
  return served;
}

// Tests pass "PORT", because the session helpers replace the real port in zelkmod's output with
// that word.
std::string zelkmod_first_line(const std::string& port) { return "waiting for gdb on 127.0.0.1:" + port + "\n"; }

// ---- gdb-multiarch against modules built with the cross compiler ----

struct Build {
  // Used as the parameter's name in test names and by PrintTo.
  const char* name;
  std::vector<std::string> flags;
  // The --cpu value the flags' code needs.
  const char* cpu;
};

void PrintTo(const Build& build, std::ostream* os) { *os << build.name; }

// ARM and Thumb code for ARMv5TE, and Thumb-2 for ARMv7-A. -mword-relocations makes GCC load
// addresses as whole literal words instead of MOVW/MOVT pairs, which are the kind of word a
// relocation table entry fixes.
const Build builds[] = {
    {"arm_v5te", {"-marm", "-march=armv5te"}, "armv5te"},
    {"thumb_v5te", {"-mthumb", "-march=armv5te"}, "armv5te"},
    {"thumb2_v7a", {"-mthumb", "-march=armv7-a", "-mword-relocations"}, "armv7-a"},
};

// Hexadecimal numbers vary with the build; the session's course does not.
std::string without_addresses(const std::string& text) {
  // Replaces every hexadecimal number, so the comparison checks only which stops, lines and values
  // the session shows.
  static const std::regex hex("0x[0-9a-f]+");
  return std::regex_replace(text, hex, "0x…");
}

class ZelkmodGdbSession : public testing::TestWithParam<Build> {
 protected:
  TempDir dir;

  // Compiles the shared target program for the build at link address 0. -O0 -g keep locals and
  // lines visible to gdb, and --emit-relocs keeps the relocations in prog.elf for the conversion.
  // It then converts prog.elf with zelkpack. If either step fails, the ASSERT ends the test before
  // any session starts.
  void SetUp() override {
    write_file(dir.file("gdb_target.c"), read_file(GDB_TARGET_SOURCE));
    std::vector<std::string> compile = {ARM_GCC};
    compile.insert(compile.end(), GetParam().flags.begin(), GetParam().flags.end());
    compile.insert(compile.end(), {"-O0", "-g", "-fno-unwind-tables", "-fno-asynchronous-unwind-tables",
                                   "-ffreestanding", "-nostdlib", "-Wl,-Ttext,0", "-Wl,-z,max-page-size=4096",
                                   "-Wl,--emit-relocs", "-Wl,-e,OPXMod_Load", "-o", "prog.elf", "gdb_target.c"});
    ProcessResult compiled = run_process(compile, dir.path);
    ASSERT_EQ(compiled.exit_status, 0) << compiled.err;
    // The third argument is one string, the filter's path and objdump's path joined by a space.
    ProcessResult converted = run_process(
        {ZELKPACK_BIN, "prog.elf", "prog.mod", std::string(RELOC_FILTER_BIN) + " " + ARM_OBJDUMP}, dir.path);
    ASSERT_EQ(converted.exit_status, 0) << converted.err;
  }

  std::vector<std::string> run_options(const std::string& r0) {
    // r1 is always 9; only r0 varies between tests. session and plain_run both use these options,
    // so their outputs can be compared.
    return {"--load", load_address, "--cpu", GetParam().cpu, "--args", r0, "9"};
  }

  // The module run without gdb, as the session's end is to report it.
  ProcessResult plain_run(const std::string& r0) {
    std::vector<std::string> argv = {ZELKMOD_BIN, "run", "prog.mod"};
    for (const std::string& option : run_options(r0)) argv.push_back(option);
    return run_process(argv, dir.path);
  }

  // gdb-multiarch prog.elf in batch mode with the commands after target remote; then zelkmod's
  // own result.
  std::pair<ProcessResult, ProcessResult> session(const std::string& r0, const std::string& commands) {
    return session_with(run_options(r0), commands);
  }

  std::pair<ProcessResult, ProcessResult> session_with(const std::vector<std::string>& options,
                                                       const std::string& commands) {
    // EXPECT instead of ASSERT, because ASSERT cannot return from a function with a value. Without
    // a port, gdb fails to connect and the output checks fail instead.
    Served served = serve(dir, "prog.mod", options);
    EXPECT_NE(served.port, "") << served.process.out;
    // With pagination and confirm off, batch gdb never waits on a prompt. The test's commands run
    // after the connection.
    write_file(dir.file("session.gdb"),
               "set pagination off\nset confirm off\ntarget remote :" + served.port + "\n" + commands);
    // timeout 120 ends a gdb that hangs. -nx keeps the user's init files from changing the
    // session.
    ProcessResult gdb = run_process({"timeout", "120", GDB_MULTIARCH, "-batch", "-nx", "-x", "session.gdb", "prog.elf"},
                                    dir.path);
    // zelkmod is collected only after gdb has exited, and it too gets WAIT_MS to end.
    ProcessResult zelkmod = finish_background(served.process, WAIT_MS);
    // Removes the real port, so expected output does not depend on which port the system chose.
    zelkmod.out = std::regex_replace(zelkmod.out, std::regex("127\\.0\\.0\\.1:" + served.port), "127.0.0.1:PORT");
    return {gdb, zelkmod};
  }
};

TEST_P(ZelkmodGdbSession, BreakpointsBacktraceLocalsStepFinishWatchpointAndTheResultChanged) {
  // The plain run sets the reference: scale(5, 9) = 45 + bias 3 = 48, scale(48, 2) = 99, and 99 -
  // 5 = 94 = 0x5e. Group 1 captures the instruction count and group 2 the stack line; the session
  // must reproduce both.
  ProcessResult plain = plain_run("5");
  std::smatch count;
  std::string plain_out = plain.out;
  ASSERT_TRUE(std::regex_match(plain_out, count, std::regex("load 0x00234560: r0 = 0x0000005e \\(94\\), ([0-9]+) "
                                                            "instructions\n(" + STACK + ")")))
      << plain.out;

  auto [gdb, zelkmod] = session("5",
                                "break scale\n"
                                "break gdb_target.c:21\n"
                                "continue\n"
                                "watch calls\n"
                                "bt\n"
                                "print value\n"
                                "print bias\n"
                                "continue\n"
                                "print product\n"
                                "finish\n"
                                "delete 1\n"
                                "step\n"
                                "step\n"
                                "continue\n"
                                "delete 3\n"
                                "continue\n"
                                "print second\n"
                                "set var second = 1000\n"
                                "continue\n");
  // Stopped before the prologue's first instruction, at the load address.
  EXPECT_TRUE(gdb.out.starts_with("0x00234560 in ?? ()\n")) << gdb.out;
  // Checks the whole transcript with addresses masked: both watchpoint hits (calls 0→1→2), the
  // value finish returns (48), and gdb's exit code. That code carries only r0's low 8 bits, 995 &
  // 0xff = 0343 in octal.
  EXPECT_EQ(without_addresses(gdb.out),
            "0x… in ?? ()\n"
            "Breakpoint 1 at 0x…: file gdb_target.c, line 8.\n"
            "Breakpoint 2 at 0x…: file gdb_target.c, line 21.\n"
            "\n"
            "Breakpoint 1, scale (value=5, factor=9) at gdb_target.c:8\n"
            "8\t  int product = value * factor; /* marker: product */\n"
            "Hardware watchpoint 3: calls\n"
            "#0  scale (value=5, factor=9) at gdb_target.c:8\n"
            "#1  0x… in OPXMod_Load (a=5, b=9) at gdb_target.c:19\n"
            "$1 = 5\n"
            "$2 = 3\n"
            "\n"
            "Hardware watchpoint 3: calls\n"
            "\n"
            "Old value = 0\n"
            "New value = 1\n"
            "scale (value=5, factor=9) at gdb_target.c:10\n"
            "10\t  return product + bias;\n"
            "$3 = 45\n"
            "0x… in OPXMod_Load (a=5, b=9) at gdb_target.c:19\n"
            "19\t  int first = scale(a, b);\n"
            "Value returned is $4 = 48\n"
            "20\t  int second = scale(first, 2);\n"
            "scale (value=48, factor=2) at gdb_target.c:8\n"
            "8\t  int product = value * factor; /* marker: product */\n"
            "\n"
            "Hardware watchpoint 3: calls\n"
            "\n"
            "Old value = 1\n"
            "New value = 2\n"
            "scale (value=48, factor=2) at gdb_target.c:10\n"
            "10\t  return product + bias;\n"
            "\n"
            "Breakpoint 2, OPXMod_Load (a=5, b=9) at gdb_target.c:21\n"
            "21\t  return second - a; /* marker: result */\n"
            "$5 = 99\n"
            "[Inferior 1 (Remote target) exited with code 0343]\n");
  EXPECT_EQ(gdb.err, "");
  EXPECT_EQ(gdb.exit_status, 0);
  // 1000 - 5: the low 8 bits went to gdb (octal 343); zelkmod says the whole r0, and executed
  // what the run without gdb executes, with the same stack.
  EXPECT_EQ(zelkmod.out, zelkmod_first_line("PORT") + "load 0x00234560: r0 = 0x000003e3 (995), " + count[1].str() +
                             " instructions\n" + count[2].str());
  EXPECT_EQ(zelkmod.err, "");
  EXPECT_EQ(zelkmod.exit_status, 0);
}

TEST_P(ZelkmodGdbSession, AFaultStopsAtItsLineAndEndsTheSession) {
  // With r0 = 99 the target program calls wreck, which stores to unmapped memory, so the plain run
  // exits with 1.
  ProcessResult plain = plain_run("99");
  ASSERT_EQ(plain.exit_status, 1);
  // The second continue after the fault makes gdb report that the program terminated; zelkmod ends
  // with the fault.
  auto [gdb, zelkmod] = session("99", "continue\nbt\ncontinue\n");
  EXPECT_EQ(without_addresses(gdb.out),
            "0x… in ?? ()\n"
            "\n"
            "Program received signal SIGSEGV, Segmentation fault.\n"
            "0x… in wreck () at gdb_target.c:14\n"
            "14\t  *(volatile int *)0xE0000000u = 1; /* marker: fault */\n"
            "#0  0x… in wreck () at gdb_target.c:14\n"
            "#1  0x… in OPXMod_Load (a=99, b=9) at gdb_target.c:18\n"
            "\n"
            "Program terminated with signal SIGSEGV, Segmentation fault.\n"
            "The program no longer exists.\n");
  EXPECT_EQ(gdb.err, "");
  // The fault's account is the one a run without gdb gives.
  EXPECT_EQ(zelkmod.out, zelkmod_first_line("PORT") + plain.out);
  EXPECT_EQ(zelkmod.err, "");
  EXPECT_EQ(zelkmod.exit_status, 1);
}

// With --compare and no --cpu, the ELF's build attributes choose the core, as in a run without
// gdb, and its symbols name the fault's place; the ELF itself is not run.
TEST_P(ZelkmodGdbSession, TheComparedElfChoosesTheCoreAndNamesThePlaces) {
  // No --cpu here: the core comes from prog.elf's build attributes, and its symbols name the
  // faulting function.
  auto [gdb, zelkmod] = session_with({"--load", load_address, "--args", "99", "9", "--compare", "prog.elf"},
                                     "continue\ncontinue\n");
  EXPECT_EQ(without_addresses(gdb.out),
            "0x… in ?? ()\n"
            "\n"
            "Program received signal SIGSEGV, Segmentation fault.\n"
            "0x… in wreck () at gdb_target.c:14\n"
            "14\t  *(volatile int *)0xE0000000u = 1; /* marker: fault */\n"
            "\n"
            "Program terminated with signal SIGSEGV, Segmentation fault.\n"
            "The program no longer exists.\n");
  // Only the ARMv7-A build gets a line about the chosen core; for the ARMv5TE builds the
  // attributes name the default core, and no such line is expected.
  const std::string core = std::string(GetParam().cpu) == "armv7-a"
                               ? "core ARMv7-A, as the build attributes of prog.elf ask \\(ARMv7\\); --cpu chooses another\n"
                               : "";
  // regex_match must match the whole output, so the core line, the fault, the symbol line and the
  // stack line all have to appear in this order.
  EXPECT_TRUE(std::regex_match(zelkmod.out, std::regex(zelkmod_first_line("PORT") + core +
                                                       "load 0x00234560: write to unmapped memory at 0xe0000000, pc "
                                                       "0x[0-9a-f]{8} \\(image offset 0x[0-9a-f]{8}\\), after [0-9]+ "
                                                       "instructions\n  pc is in wreck\\+0x[0-9a-f]+ of prog.elf\n" + STACK)))
      << zelkmod.out;
  EXPECT_EQ(zelkmod.exit_status, 1);
}

// Without --cpu or an ELF, Thumb-2 code runs on the default ARMv5TE core and goes astray: this
// one, which ends with the runtime's exit trap on its own core, fetches from nowhere on the default
// one, and the account says that the core was only the default.
TEST_P(ZelkmodGdbSession, AFaultOnTheDefaultCoreNamesIt) {
  // The ARMv5TE builds already run on the default core, so there is nothing to show for them.
  if (std::string(GetParam().cpu) != "armv7-a") GTEST_SKIP() << "built for the default core";
  // With a = 5 and b = 9, table[0] = 0 ^ 9 = 9 and 9 >> 3 = 1, so sum is nonzero. The code then
  // sets r0 to 7 and reaches UDF #0xee, which on its own core ends the run as exit(7).
  write_file(dir.file("sum.c"),
             "static volatile unsigned table[64];\n"
             "int OPXMod_Load(int a, int b) {\n"
             "  unsigned sum = 0;\n"
             "  for (int i = 0; i < 64; i++) table[i] = (unsigned)(a * i) ^ (unsigned)b;\n"
             "  for (int i = 0; i < 64; i++) sum += table[i] >> 3;\n"
             "  if (sum != 0) __asm__ volatile(\"mov r0, #7\\n\\tudf #0xee\");\n"
             "  return (int)sum;\n"
             "}\n");
  std::vector<std::string> compile = {ARM_GCC};
  compile.insert(compile.end(), GetParam().flags.begin(), GetParam().flags.end());
  // -O1 and no -g: this module is only run, never debugged.
  compile.insert(compile.end(), {"-O1", "-ffreestanding", "-nostdlib", "-Wl,-Ttext,0", "-Wl,-z,max-page-size=4096",
                                 "-Wl,--emit-relocs", "-Wl,-e,OPXMod_Load", "-o", "sum.elf", "sum.c"});
  ASSERT_EQ(run_process(compile, dir.path).exit_status, 0);
  ASSERT_EQ(run_process({ZELKPACK_BIN, "sum.elf", "sum.mod", std::string(RELOC_FILTER_BIN) + " " + ARM_OBJDUMP},
                        dir.path).exit_status, 0);
  // On the core the code was built for, the run ends through the exit trap.
  ProcessResult on_its_core = run_process({ZELKMOD_BIN, "run", "sum.mod", "--args", "5", "9", "--cpu", "armv7-a"}, dir.path);
  EXPECT_TRUE(std::regex_match(on_its_core.out, std::regex("load 0x00100000: exit\\(7\\), [0-9]+ instructions\n" + STACK)))
      << on_its_core.out;
  // Without --cpu or an ELF, the default ARMv5TE core runs the Thumb-2 code and fetches from
  // unmapped memory, and the account names the default core.
  ProcessResult guessed = run_process({ZELKMOD_BIN, "run", "sum.mod", "--args", "5", "9"}, dir.path);
  EXPECT_EQ(guessed.exit_status, 1);
  EXPECT_TRUE(std::regex_match(guessed.out, std::regex("load 0x00100000: instruction fetch from unmapped memory at pc "
                                                       "0x[0-9a-f]{8}, after [0-9]+ instructions\n"
                                                       "  the core is ARMv5TE, the default without --cpu or an ELF "
                                                       "to compare: code built for ARMv7-A runs with --cpu armv7-a\n" + STACK)))
      << guessed.out;
}

INSTANTIATE_TEST_SUITE_P(Builds, ZelkmodGdbSession, testing::ValuesIn(builds),
                         [](const testing::TestParamInfo<Build>& info) { return std::string(info.param.name); });

// ---- the protocol by hand, on modules written from their parts ----

struct Client {
  // The socket, or -1 when none is open; the destructor closes it.
  int fd = -1;
  // Bytes received but not yet taken as frames; next_reply consumes them from the front.
  std::string input;
  Client() = default;
  // Not copyable, so the descriptor is closed exactly once.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() {
    if (fd >= 0) close(fd);
  }
};

// Connects to the loopback address at the port zelkmod printed. On failure it returns false but
// keeps the descriptor in client.fd, so the destructor still closes it. std::stoi throws on an
// empty port, so callers check the port first.
bool connect_to(Client& client, const std::string& port) {
  client.fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

void send_bytes(Client& client, const std::string& bytes) {
  // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE in
  // the test. The ASSERT returns only from send_bytes; the calling test goes on with the failure
  // recorded.
  ASSERT_EQ(send(client.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
}

// The next packet from zelkmod, acknowledgements skipped; nothing after WAIT_MS.
std::optional<std::string> next_reply(Client& client) {
  // The deadline is fixed once, so WAIT_MS bounds the whole wait, however many reads it takes.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
  for (;;) {
    // Frames are parsed from the front of the buffered input, and what each one used is removed.
    Frame frame = next_frame(client.input);
    client.input.erase(0, frame.consumed);
    if (frame.kind == FrameKind::packet) return frame.payload;
    if (frame.kind == FrameKind::ack) continue;
    // Any frame other than a packet, an acknowledgement or an incomplete one ends the wait without
    // a reply.
    if (frame.kind != FrameKind::incomplete) return std::nullopt;
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                       .count());
    pollfd wait{client.fd, POLLIN, 0};
    // Waits only for the time still left before the deadline; a timeout or a poll error gives no
    // reply.
    if (left <= 0 || poll(&wait, 1, left) <= 0) return std::nullopt;
    char buffer[4096];
    ssize_t got = recv(client.fd, buffer, sizeof buffer, 0);
    // recv returns 0 once zelkmod has closed the connection, which also gives no reply.
    if (got <= 0) return std::nullopt;
    client.input.append(buffer, size_t(got));
  }
}

// A missing reply becomes "(no reply)", so a failed EXPECT_EQ shows a readable value.
std::string ask(Client& client, const std::string& payload) {
  send_bytes(client, frame_packet(payload));
  return next_reply(client).value_or("(no reply)");
}

class ZelkmodGdbProtocol : public testing::Test {
 protected:
  TempDir dir;
  Served served;
  Client client;

  // Writes the module and starts the server, then connects. An ASSERT failure returns only from
  // start, and the test's next packet then finds no reply.
  void start(const ModuleParts& parts, std::vector<std::string> arguments = {}) {
    write_file(dir.file("m.mod"), module_file(parts));
    served = serve(dir, "m.mod", arguments);
    ASSERT_NE(served.port, "") << served.process.out;
    ASSERT_TRUE(connect_to(client, served.port));
  }

  // A test that stopped half-way leaves no server waiting.
  void TearDown() override {
    // Ends a server still recorded as started without waiting, so a test that stopped early does
    // not leave zelkmod listening.
    if (served.process.pid >= 0) finish_background(served.process, 0);
  }

  // Waits up to WAIT_MS for zelkmod to end, then replaces the port in its output with PORT.
  ProcessResult end() {
    ProcessResult result = finish_background(served.process, WAIT_MS);
    result.out = std::regex_replace(result.out, std::regex("127\\.0\\.0\\.1:" + served.port), "127.0.0.1:PORT");
    return result;
  }
};

// Entry at image offset 4, where B . branches to itself. At the default load address that word
// lies at 0x00100000 + 0x9c + 4 = 0x001000a0; the table and .bss are empty.
const ModuleParts loop_module = {0x08, 0x08, 0x08, 0x04, {0, 0xEAFFFFFE /* B . */}};

TEST_F(ZelkmodGdbProtocol, RegistersStepsAndMemoryThenDetachLetsTheRunFinish) {
  start(answer_module(), {"--args", "7", "-1"});
  // First the handshake replies: the supported features, the empty reply that vMustReplyEmpty
  // requires, and the stop reason before the first instruction.
  EXPECT_EQ(ask(client, "qSupported:multiprocess+;swbreak+"), "PacketSize=4000;qXfer:features:read+");
  EXPECT_EQ(ask(client, "vMustReplyEmpty"), "");
  EXPECT_EQ(ask(client, "?"), "T05");
  // 0x10009c is the load address 0x00100000 plus the 156-byte prologue (0x9c), where the image
  // starts.
  EXPECT_EQ(ask(client, "qOffsets"), "Text=10009c;Data=10009c;Bss=10009c");
  EXPECT_EQ(ask(client, "vCont?"), "vCont;c;C;s;S");
  std::string registers = ask(client, "g");
  // Each core register is 8 hex digits. r0 and r1 hold --args 7 and -1, and sp, lr and pc sit at
  // registers 13 to 15.
  ASSERT_EQ(registers.size(), CORE_REGISTERS * 8);
  EXPECT_EQ(registers.substr(0, 16), hex_word(7) + hex_word(0xffffffff));
  EXPECT_EQ(registers.substr(13 * 8, 3 * 8), hex_word(0xf0010000) + hex_word(0xf1000000) + hex_word(0x00100000));
  // Entered in ARM state: cpsr's T bit is clear; p 25 reads the same cpsr.
  std::optional<uint32_t> cpsr = word_of_hex(registers.substr(16 * 8));
  ASSERT_TRUE(cpsr);
  EXPECT_EQ(*cpsr & 0x20, 0u);
  // p19 asks for register 0x19 = 25 and pf for register 15, the pc. p10 asks for register 16,
  // which is refused with E00.
  EXPECT_EQ(ask(client, "p19"), registers.substr(16 * 8));
  EXPECT_EQ(ask(client, "pf"), hex_word(0x00100000));
  EXPECT_EQ(ask(client, "p10"), "E00");
  // One instruction: the prologue's branch over its parameter words.
  EXPECT_EQ(ask(client, "s"), "T05");
  // The branch skips the parameter words at offsets 4 to 0x13, so after one step the pc is
  // 0x00100014.
  EXPECT_EQ(ask(client, "pf"), hex_word(0x00100014));
  EXPECT_EQ(ask(client, "m100000,4").size(), 8u);
  // Memory that is not mapped is an error; a read that runs into it is cut short there.
  EXPECT_EQ(ask(client, "m10,4"), "E14");
  EXPECT_EQ(ask(client, "mf000fffc,8").size(), 8u);
  // The module's code and words are not written; memory past them is.
  EXPECT_EQ(ask(client, "M1000ac,4:2b000000"), "E0d");
  EXPECT_EQ(ask(client, "M1000c0,4:01020304"), "OK");
  EXPECT_EQ(ask(client, "m1000c0,4"), "01020304");
  // Once gdb says where the module's data starts, that is writable.
  EXPECT_EQ(ask(client, "qSymbol::"), "qSymbol:" + hex_bytes("__data_start"));
  EXPECT_EQ(ask(client, "qSymbol:1000ac:" + hex_bytes("__data_start")), "OK");
  EXPECT_EQ(ask(client, "M1000ac,4:2b000000"), "OK");
  EXPECT_EQ(ask(client, "M1000a8,4:00000000"), "E0d");
  EXPECT_EQ(ask(client, "D"), "OK");
  ProcessResult result = end();
  ProcessResult plain = run_process({ZELKMOD_BIN, "run", "m.mod", "--args", "7", "-1"}, dir.path);
  // The first 36 characters are checked, so the rest of the plain run's line (instruction count
  // and stack) can be reused for the expected output of the detached run.
  ASSERT_EQ(plain.out.substr(0, 36), "load 0x00100000: r0 = 0x0000002a (42");
  // 43 now: the word the module reads was changed.
  EXPECT_EQ(result.out, zelkmod_first_line("PORT") +
                            "gdb's write of 4 bytes at 0x001000ac refused: the module's code lies at "
                            "0x00100000-0x001000b0 and is not written by gdb (breakpoints need no writes)\n"
                            "gdb's write of 4 bytes at 0x001000a8 refused: the module's code lies at "
                            "0x00100000-0x001000ac and is not written by gdb (breakpoints need no writes)\n"
                            "load 0x00100000: r0 = 0x0000002b (43" + plain.out.substr(36));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
}

TEST_F(ZelkmodGdbProtocol, CtrlCInterruptsARunningModuleAndKillEndsIt) {
  start(loop_module);
  // A breakpoint on the B . word at 0x001000a0. Continuing stops there with T05; then it is
  // removed so the loop can run freely.
  EXPECT_EQ(ask(client, "Z0,1000a0,4"), "OK");
  EXPECT_EQ(ask(client, "c"), "T05");
  EXPECT_EQ(ask(client, "pf"), hex_word(0x001000a0));
  EXPECT_EQ(ask(client, "z0,1000a0,4"), "OK");
  // Sent without waiting for a reply, because none comes until the run stops. The pause lets the
  // module run before the interrupt byte 0x03 arrives, and T02 is the reply to that interrupt.
  send_bytes(client, frame_packet("vCont;c"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  send_bytes(client, "\x03");
  EXPECT_EQ(next_reply(client), "T02");
  EXPECT_EQ(ask(client, "pf"), hex_word(0x001000a0));
  // A kill gets no reply, so the packet is sent raw instead of through ask.
  send_bytes(client, frame_packet("k"));
  ProcessResult result = end();
  EXPECT_TRUE(std::regex_match(result.out, std::regex(zelkmod_first_line("PORT") +
                                                      "load 0x00100000: killed by gdb at pc 0x001000a0, after "
                                                      "[0-9]+ instructions\n")))
      << result.out;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 1);
}

TEST_F(ZelkmodGdbProtocol, SemihostingIsServedAndItsExitEndsTheSession) {
  start(thumb_exit_module());
  // A breakpoint just past the program's own BKPT 0xAB: that one is a semihosting call.
  EXPECT_EQ(ask(client, "Z0,1000a2,2"), "OK");
  EXPECT_EQ(ask(client, "c"), "T05");
  EXPECT_EQ(ask(client, "pf"), hex_word(0x001000a2));
  EXPECT_EQ(ask(client, "c"), "W03");
  ProcessResult result = end();
  EXPECT_TRUE(std::regex_match(result.out, std::regex(zelkmod_first_line("PORT") +
                                                      "hi\nload 0x00100000: exit\\(3\\), [0-9]+ instructions\n" + STACK)))
      << result.out;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
}

// The runtime's exit and abort traps, in a module without semihosting, end the session as they end
// a run without gdb: exited with the code, killed by SIGABRT.
TEST_F(ZelkmodGdbProtocol, TheRuntimesExitAndAbortEndTheSession) {
  struct Case {
    uint32_t trap;
    std::string reply;
    std::string ending;
    int status;
  };
  // MOV r0, #7 then UDF #0xEE ends as exited with code 7 (W07) and status 0. UDF #0xEA ends as
  // killed by signal 6 (X06) and status 1.
  for (const Case& c : {Case{0xE7F00EFE /* UDF #0xEE */, "W07", "exit\\(7\\)", 0},
                        Case{0xE7F00EFA /* UDF #0xEA */, "X06", "abort\\(\\)", 1}}) {
    SCOPED_TRACE(c.reply);
    start({0x08, 0x08, 0x08, 0x00, {0xE3A00007 /* MOV r0, #7 */, c.trap}});
    EXPECT_EQ(ask(client, "c"), c.reply);
    ProcessResult result = end();
    EXPECT_TRUE(std::regex_match(result.out, std::regex(zelkmod_first_line("PORT") + "load 0x00100000: " + c.ending +
                                                        ", [0-9]+ instructions\n" + STACK)))
        << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, c.status);
    // Closes this case's connection and clears its buffer, so the next start connects a fresh
    // client to a new server.
    close(client.fd);
    client.fd = -1;
    client.input.clear();
  }
}

// gdb's protocol ignores bytes before a packet's $: a newline from a stray client ends nothing.
TEST_F(ZelkmodGdbProtocol, ANewlineBeforeTheFirstPacketIsIgnored) {
  start(answer_module());
  // A byte outside any packet. The session still answers "?" and runs to W2a, exit code 42.
  send_bytes(client, "\n");
  EXPECT_EQ(ask(client, "?"), "T05");
  EXPECT_EQ(ask(client, "c"), "W2a");
  ProcessResult result = end();
  EXPECT_TRUE(std::regex_match(result.out, std::regex(zelkmod_first_line("PORT") +
                                                      "load 0x00100000: r0 = 0x0000002a \\(42\\), [0-9]+ "
                                                      "instructions\n" + STACK)))
      << result.out;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
}

TEST_F(ZelkmodGdbProtocol, TheInstructionLimitStopsTheRunForGood) {
  start(loop_module, {"--max-instructions", "1000"});
  // The first continue stops at the limit with T18. The second cannot resume and ends the process
  // with X18, so the run stops for good and zelkmod exits 1.
  EXPECT_EQ(ask(client, "c"), "T18");
  EXPECT_EQ(ask(client, "c"), "X18");
  ProcessResult result = end();
  EXPECT_EQ(result.out, zelkmod_first_line("PORT") +
                            "load 0x00100000: stopped at the instruction limit after 1000 instructions, pc "
                            "0x001000a0 (image offset 0x00000004); raise it with --max-instructions\n"
                            "  stack: 0 bytes used\n");
  EXPECT_EQ(result.exit_status, 1);
}

TEST_F(ZelkmodGdbProtocol, OversizedPacketsAndAVanishedClientEndTheSession) {
  struct Case {
    std::string bytes;  // sent, then the connection closed
    std::string err;
  };
  // Each case: bytes sent before the connection closes, and the message zelkmod must print to
  // standard error.
  const Case cases[] = {
      // Bytes before a packet's $ are ignored; the connection then ends.
      {"hello", "zelkmod: the connection to gdb ended; the run stops at pc 0x00100000, after 0 instructions\n"},
      {"$" + std::string(GDB_PACKET_LIMIT + 8, 'a'), "zelkmod: gdb sent bytes that are no packet of its protocol; "
                                                       "the session ends at pc 0x00100000, after 0 instructions\n"},
      {"$g#00$g#00$g#00$g#00", "zelkmod: gdb sent bytes that are no packet of its protocol; the session ends at pc "
                               "0x00100000, after 0 instructions\n"},
      {"", "zelkmod: the connection to gdb ended; the run stops at pc 0x00100000, after 0 instructions\n"},
      {"$m100000,", "zelkmod: the connection to gdb ended; the run stops at pc 0x00100000, after 0 instructions\n"},
  };
  // Each case gets its own directory and server, because every case ends its server.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    TempDir here;
    write_file(here.file("m.mod"), module_file(answer_module()));
    Served own = serve(here, "m.mod", {});
    ASSERT_NE(own.port, "");
    {
      // The client lives in an inner scope, so the connection closes before zelkmod is collected;
      // the pause lets the bytes arrive first.
      Client raw;
      ASSERT_TRUE(connect_to(raw, own.port));
      if (!c.bytes.empty()) send_bytes(raw, c.bytes);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ProcessResult result = finish_background(own.process, WAIT_MS);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exit_status, 1);
  }
}

}  // namespace
