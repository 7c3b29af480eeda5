// Fuzzes zelkmod's gdb server: the input is what a client sends, over a connected socket, to a
// session debugging a small module; the replies are read and dropped. Framing, command parsing
// and every command acting on the emulator are reached, resumes included (a short instruction
// limit keeps each input quick).
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "gdb_session.h"
#include "module_file.h"
#include "module_fixture.h"

namespace {

void drain(int fd) {
  char buffer[4096];
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FILE* sink = std::fopen("/dev/null", "w");
  static const std::string bytes = module_file(answer_module());
  StepResult<ModuleFile> module = parse_module(FileBytes(bytes.begin(), bytes.end()), "m.mod");
  if (failed(module)) __builtin_trap();
  GdbTarget target{module.value, 0x00100000, {}, {}};
  target.call.max_instructions = 5000;
  StepResult<PreparedRun> run = prepare_gdb_run(target);
  if (failed(run)) __builtin_trap();

  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
  // The client's bytes, then the end of its side: the session ends at the latest when they do.
  const char* input = reinterpret_cast<const char*>(data);
  size_t left = size;
  std::thread reader;
  while (left > 0) {
    ssize_t sent = write(ends[0], input, left);
    if (sent <= 0) break;
    input += sent;
    left -= static_cast<size_t>(sent);
  }
  shutdown(ends[0], SHUT_WR);
  reader = std::thread(drain, ends[0]);
  GdbRunEnd end = serve_gdb_client(run.value, target, SocketHandle(ends[1]), [](const StepResult<ProgramRun>&) {},
                                   sink, sink);
  reader.join();
  close(ends[0]);
  if (end != GdbRunEnd::fine && end != GdbRunEnd::trouble) __builtin_trap();
  return 0;
}
