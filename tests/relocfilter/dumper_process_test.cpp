// The dumper as a child process: its output, its exit status, and the fault of one that cannot be
// started.
#include "dumper_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "filter_fault.h"

namespace {

// Builds a null-terminated argv whose pointers point into the strings of args, so args must
// outlive every use of the result; the data() of a returned temporary is valid only within the
// full expression that calls argv_of.
std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

TEST(DumperProcess, OutputAndExitStatus) {
  struct Case {
    std::vector<std::string> args;
    std::string output;
    int status;
  };
  // The last case expects 128 + 15: a dumper ended by a signal is reported as 128 plus the signal
  // number, SIGTERM being 15.
  const Case cases[] = {
      {{"printf", "a\\nb"}, "a\nb", 0},
      {{"sh", "-c", "echo part; exit 3"}, "part\n", 3},
      {{"sh", "-c", "kill -TERM $$"}, "", 128 + 15},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.args.back());
    StepResult<DumperProcess> dumper = start_dumper(argv_of(c.args).data());
    ASSERT_EQ(dumper.fault, "");
    std::string output;
    char buffer[64];
    // The pipe is read to end of file and closed before the child is waited for, so a dumper that
    // writes more than a pipe holds is not left blocked while the test waits.
    for (ssize_t got; (got = read(dumper.value.listing_fd, buffer, sizeof buffer)) > 0;)
      output.append(buffer, static_cast<size_t>(got));
    close(dumper.value.listing_fd);
    EXPECT_EQ(output, c.output);
    StepResult<int> waited = wait_for_dumper(dumper.value.pid);
    EXPECT_EQ(waited.fault, "");
    EXPECT_EQ(waited.value, c.status);

    StepResult<std::string> whole = dumper_output(argv_of(c.args).data());
    EXPECT_EQ(whole.fault, "");
    EXPECT_EQ(whole.value, c.output) << "whatever the dumper's status";
  }
}

// The fault text and status are the same from both entry points.
TEST(DumperProcess, ADumperThatCannotBeStartedIsAFaultOfItsOwnStatus) {
  std::vector<std::string> args = {"/nonexistent/dumper", "-r"};
  const std::string fault = "zelkpack-reloc-filter: cannot run \"/nonexistent/dumper\": No such file or directory\n";
  StepResult<DumperProcess> started = start_dumper(argv_of(args).data());
  EXPECT_EQ(started.fault, fault);
  EXPECT_EQ(started.status, DUMPER_NOT_STARTED_STATUS);
  StepResult<std::string> output = dumper_output(argv_of(args).data());
  EXPECT_EQ(output.fault, fault);
  EXPECT_EQ(output.status, DUMPER_NOT_STARTED_STATUS);
}

}  // namespace
