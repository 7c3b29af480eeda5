/*
 * Runs the dumper as a child whose standard output is a pipe, and collects what it prints and how
 * it ended. start_dumper hands back the pid and the read end. A caller reads that end until end of
 * file, closes it, and only then calls wait_for_dumper, or the child could block on a full pipe.
 * dumper_output does these steps and keeps the whole output. Faults come back as StepResult values
 * carrying the filter's exit status.
 */
#include "dumper_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "filter_fault.h"

extern char** environ;

StepResult<DumperProcess> start_dumper(char* const argv[]) {
  int ends[2];
  // Close-on-exec, so that the dumper holds only the write end it gets as its standard output.
  if (pipe2(ends, O_CLOEXEC) != 0)
    return fault<DumperProcess>(FILTER_FAILURE_STATUS,
                                filter_message("cannot make a pipe for the listing: %s\n", std::strerror(errno)));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  pid_t pid = -1;
  // posix_spawnp reports its error as its return value, not in errno, hence strerror(error).
  int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must go, or the read loop would never see end of file.
  close(ends[1]);
  if (error != 0) {
    close(ends[0]);
    return fault<DumperProcess>(DUMPER_NOT_STARTED_STATUS,
                                filter_message("cannot run \"%s\": %s\n", argv[0], std::strerror(error)));
  }
  return {DumperProcess{pid, ends[0]}, {}};
}

StepResult<int> wait_for_dumper(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return fault<int>(FILTER_FAILURE_STATUS,
                        filter_message("cannot wait for the dumper: %s\n", std::strerror(errno)));
  }
  // A dumper ended by SIGPIPE (13), for example, gives 141.
  if (WIFSIGNALED(status)) return {128 + WTERMSIG(status), {}};
  return {WEXITSTATUS(status), {}};
}

StepResult<std::string> dumper_output(char* const argv[]) {
  StepResult<DumperProcess> dumper = start_dumper(argv);
  if (failed(dumper)) return fault_of<std::string>(dumper);
  std::string output;
  char buffer[65536];
  for (;;) {
    ssize_t got = read(dumper.value.listing_fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // The dumper is neither drained nor waited for: the filter ends on this fault.
    if (got < 0)
      return fault<std::string>(FILTER_FAILURE_STATUS,
                                filter_message("cannot read the section headers: %s\n", std::strerror(errno)));
    // End of file: the dumper has exited or closed its output.
    if (got == 0) break;
    output.append(buffer, size_t(got));
  }
  close(dumper.value.listing_fd);
  // Its status is of no account: a dumper that fails gives no table.
  StepResult<int> waited = wait_for_dumper(dumper.value.pid);
  if (failed(waited)) return fault_of<std::string>(waited);
  return {std::move(output), {}};
}
