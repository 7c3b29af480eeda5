#include "dumper_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "filter_exit.h"

extern char** environ;

DumperProcess start_dumper(char* const argv[]) {
  int ends[2];
  // Close-on-exec, so that the dumper holds only the write end it gets as its standard output.
  if (pipe2(ends, O_CLOEXEC) != 0)
    filter_exit(FILTER_FAILURE_STATUS, "cannot make a pipe for the listing: %s\n", std::strerror(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  pid_t pid = -1;
  int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  if (error != 0) filter_exit(DUMPER_NOT_STARTED_STATUS, "cannot run \"%s\": %s\n", argv[0], std::strerror(error));
  return DumperProcess{pid, ends[0]};
}

int wait_for_dumper(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      filter_exit(FILTER_FAILURE_STATUS, "cannot wait for the dumper: %s\n", std::strerror(errno));
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

std::string dumper_output(char* const argv[]) {
  DumperProcess dumper = start_dumper(argv);
  std::string output;
  char buffer[65536];
  for (;;) {
    ssize_t got = read(dumper.listing_fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) filter_exit(FILTER_FAILURE_STATUS, "cannot read the section headers: %s\n", std::strerror(errno));
    if (got == 0) break;
    output.append(buffer, size_t(got));
  }
  close(dumper.listing_fd);
  wait_for_dumper(dumper.pid);
  return output;
}
