/*
 * Checks the shell command line that dumper_command_line builds: the dumper runs with -r on the
 * ELF path, its output redirected to the temporary file, and any path with characters beyond plain
 * ones is single-quoted.
 */
#include "run_dumper.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

// Paths reach the shell whole: plain ones as they stand, any other quoted.
TEST(RunDumperTest, DumperCommandLine) {
  // A quote inside a path closes the quoting, adds an escaped quote and reopens it, so "it's"
  // becomes 'it'\''s'; an empty path still gives the argument ''.
  const std::pair<std::string, std::string> cases[] = {
      {"app.elf", "dump -r app.elf > __tmpqelpfile__.tmp"},
      {"/b/x_1+2,c:d@e%f=g-h.elf", "dump -r /b/x_1+2,c:d@e%f=g-h.elf > __tmpqelpfile__.tmp"},
      {"a b.elf", "dump -r 'a b.elf' > __tmpqelpfile__.tmp"},
      {"x;touch PWNED", "dump -r 'x;touch PWNED' > __tmpqelpfile__.tmp"},
      {"it's $HOME.elf", "dump -r 'it'\\''s $HOME.elf' > __tmpqelpfile__.tmp"},
      {"", "dump -r '' > __tmpqelpfile__.tmp"},
  };
  for (const auto& [path, command] : cases) EXPECT_EQ(dumper_command_line("dump", path), command);
}

}  // namespace
