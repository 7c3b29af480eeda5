/*
 * Starts a program with both output streams on pipes, then lets a test read its first line and
 * later collect everything it wrote, each step bounded by a deadline. start_background fills a
 * BackgroundProcess with the pid and the two read ends. wait_for_first_line and finish_background
 * share read_some, which appends to the out and err strings and sets each descriptor to -1 once
 * its stream ends. finish_background comes last: it sets pid to -1, and a later call returns an
 * empty result.
 */
#include "background_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 so that a passed deadline gives a poll that returns at once, not a negative
// timeout, which poll would treat as waiting forever.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Reads what either stream holds, waiting at most timeout_ms; false once both have ended.
bool read_some(BackgroundProcess& process, int timeout_ms) {
  // poll skips entries whose fd is negative, so a stream that has already ended stays in the array
  // unwatched.
  pollfd fds[2] = {{process.out_fd, POLLIN, 0}, {process.err_fd, POLLIN, 0}};
  if (process.out_fd < 0 && process.err_fd < 0) return false;
  // A timeout or a poll error still returns true with nothing read, and the caller's deadline ends
  // its loop.
  if (poll(fds, 2, timeout_ms) <= 0) return true;
  char buffer[4096];
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
    // A reference into the process, so that closing a stream here is seen by every later call.
    int& fd = i == 0 ? process.out_fd : process.err_fd;
    if (got > 0) (i == 0 ? process.out : process.err).append(buffer, static_cast<size_t>(got));
    else {
      // A read of 0 (end of file) or an error ends the stream for good.
      close(fd);
      fd = -1;
    }
  }
  return true;
}

}  // namespace

BackgroundProcess start_background(const std::vector<std::string>& argv, const std::string& cwd) {
  BackgroundProcess process;
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0) return process;
  if (pipe(err_pipe) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return process;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // After the dup2 steps, the child closes every original pipe end, so that only its descriptors 1
  // and 2 hold write ends.
  for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // Copied because posix_spawnp takes mutable char pointers.
  std::vector<std::string> args = argv;
  std::vector<char*> c_args;
  for (std::string& a : args) c_args.push_back(a.data());
  c_args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, c_args[0], &actions, nullptr, c_args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Without closing its own write ends, the parent would keep the pipes open and never see end of
  // file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return process;
  }
  process.pid = pid;
  process.out_fd = out_pipe[0];
  process.err_fd = err_pipe[0];
  return process;
}

std::optional<std::string> wait_for_first_line(BackgroundProcess& process, int timeout_ms) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    size_t end = process.out.find('\n');
    // The line is returned without its '\n', and the bytes after it stay in out: "ready\nmore"
    // gives "ready".
    if (end != std::string::npos) return process.out.substr(0, end);
    int left = remaining_ms(deadline);
    if (left == 0 || !read_some(process, left)) return std::nullopt;
  }
}

ProcessResult finish_background(BackgroundProcess& process, int timeout_ms) {
  ProcessResult result;
  if (process.pid < 0) return result;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // Reads until both streams have ended or the deadline passes.
  while (remaining_ms(deadline) > 0 && read_some(process, remaining_ms(deadline))) {
  }
  int status = 0;
  // Checks for exit every 10 ms without blocking, until the deadline.
  pid_t ended = waitpid(process.pid, &status, WNOHANG);
  while (ended == 0 && remaining_ms(deadline) > 0) {
    usleep(10000);
    ended = waitpid(process.pid, &status, WNOHANG);
  }
  if (ended == 0) {
    // Still running at the deadline: SIGKILL, then a blocking wait, so the child is reaped and its
    // status gives 128 + 9 = 137.
    kill(process.pid, SIGKILL);
    waitpid(process.pid, &status, 0);
  }
  // Collects what is left without waiting, until both streams report end of file.
  while (read_some(process, 0) && (process.out_fd >= 0 || process.err_fd >= 0)) {
  }
  process.pid = -1;
  result.out = process.out;
  result.err = process.err;
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.exit_status = 128 + WTERMSIG(status);
  return result;
}
