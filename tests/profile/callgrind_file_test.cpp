// The callgrind file of a small hand-made profile, byte for byte: file and function names
// compressed after their first use, fl= before fn=, a recursion level under a name of its own,
// an inlined header's lines under fi= and back with fe=, cfi= for a callee in another file, and
// the totals; and the terminal summary of the same profile.
#include <gtest/gtest.h>
#include <unistd.h>

#include "callgrind_file.h"
#include "process.h"
#include "profile_summary.h"

namespace {

// main (main.c) calls walk (walk.c) twice from line 12 and helper (main.c) from line 13; walk
// recurses once from line 5 and runs an inlined helper of util.h; the prologue enters main.
Profile small_profile() {
  Profile profile;
  profile.files = {"???", "/src/main.c", "/src/walk.c", "/src/util.h"};
  profile.functions = {{"(module prologue)", 0, 0, 0, 0},
                       {"(code without symbol)", 0, 0, 0, 0},
                       {"main", 1, 10, 0x100, 0x140},
                       {"walk", 2, 3, 0x140, 0x180},
                       {"helper", 1, 20, 0x180, 0x190}};
  profile.contexts = {{0, 1}, {2, 1}, {3, 1}, {3, 2}, {4, 1}};
  profile.costs = {{0, 0, 0, 20}, {1, 1, 11, 4}, {1, 1, 12, 6}, {2, 2, 4, 10}, {2, 2, 5, 3}, {2, 3, 7, 8},
                   {3, 2, 4, 5},  {4, 1, 21, 2}};
  profile.calls = {{0, 0, 0, 1, 1, 38}, {1, 1, 12, 2, 2, 26}, {1, 1, 13, 4, 1, 2}, {2, 2, 5, 3, 1, 5}};
  profile.instructions = 58;
  return profile;
}

// From main, the call into its own file comes first, without cfi=: readers that keep the last
// cfi= until the next fl=, fi= or fe= read the same callee files as those that keep it for one.
TEST(CallgrindFile, NamesAreCompressedAndCostsAddUp) {
  EXPECT_EQ(callgrind_text(small_profile(), "app.mod at load 0x00100000"),
            "# callgrind format\n"
            "version: 1\n"
            "creator: zelkmod\n"
            "cmd: app.mod at load 0x00100000\n"
            "positions: line\n"
            "events: Ir\n"
            "summary: 58\n"
            "\n"
            "fl=(1) ???\n"
            "fn=(1) (module prologue)\n"
            "0 20\n"
            "cfi=(2) /src/main.c\n"
            "cfn=(2) main\n"
            "calls=1 10\n"
            "0 38\n"
            "\n"
            "fl=(2)\n"
            "fn=(2)\n"
            "11 4\n"
            "12 6\n"
            "cfn=(3) helper\n"
            "calls=1 20\n"
            "13 2\n"
            "cfi=(3) /src/walk.c\n"
            "cfn=(4) walk\n"
            "calls=2 3\n"
            "12 26\n"
            "\n"
            "fl=(3)\n"
            "fn=(4)\n"
            "4 10\n"
            "5 3\n"
            "fi=(4) /src/util.h\n"
            "7 8\n"
            "fe=(3)\n"
            "cfn=(5) walk'2\n"
            "calls=1 3\n"
            "5 5\n"
            "\n"
            "fl=(3)\n"
            "fn=(5)\n"
            "4 5\n"
            "\n"
            "fl=(2)\n"
            "fn=(3)\n"
            "21 2\n"
            "\n"
            "totals: 58\n");
}

TEST(CallgrindFile, SummaryNamesTheBusiestFunctionsWithEveryLevelTogether) {
  Profile profile = small_profile();
  EXPECT_EQ(profile_summary(profile, 0x00100000, "app.callgrind"),
            (std::vector<std::string>{"profile of load 0x00100000 written to app.callgrind: 58 instructions in 4 functions",
                                      "  26  44.8%  walk",
                                      "  20  34.5%  (module prologue)",
                                      "  10  17.2%  main",
                                      "   2   3.4%  helper"}));
  EXPECT_EQ(profile_summary(profile, 0x00100000, "app.callgrind", 1).size(), 2u);
}

TEST(CallgrindFile, IsWrittenInOneStepOverWhatWasThere) {
  TempDir dir;
  const std::string path = dir.file("app.callgrind");
  write_file(path, "an older profile, longer than the new one\n");
  ASSERT_FALSE(failed(write_text_file(path, "totals: 1\n")));
  EXPECT_EQ(read_file(path), "totals: 1\n");
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"app.callgrind"});
  StepResult<Done> refused = write_text_file(dir.file("missing/app.callgrind"), "");
  EXPECT_EQ(refused.fault, "cannot write " + dir.file("missing/app.callgrind") + ".tmp" + std::to_string(getpid()) +
                               ": No such file or directory");
}

}  // namespace
