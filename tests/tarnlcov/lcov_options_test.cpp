// tarn-lcov's command line: what each accepted one sets, and the usage line for the rest.
#include "lcov_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Hands the arguments to parse_lcov_command_line as a null-terminated argv behind the program
// name. They live in a static vector because the parsed options point into them, so each result
// holds only until the next call.
StepResult<LcovOptions> parse(std::vector<std::string> args) {
  static std::vector<std::string> kept;  // the options point into the arguments
  kept = std::move(args);
  kept.insert(kept.begin(), "tarn-lcov");
  std::vector<char*> argv;
  for (std::string& a : kept) argv.push_back(a.data());
  argv.push_back(nullptr);
  return parse_lcov_command_line(static_cast<int>(kept.size()), argv.data());
}

// The last -o wins and a trailing -o is ignored; -o takes the next argument even if it begins with
// a dash. A space or dash in a -t name becomes an underscore and sets test_name_changed; a later
// -t replaces an earlier one, and b needs no change.
TEST(ParseLcovCommandLine, AcceptedCommandLines) {
  struct Case {
    std::vector<std::string> args;
    const char* object_dir;  // nullptr: none
    std::string test_name;
    bool test_name_changed;
    std::vector<std::string> inputs;
  };
  const Case cases[] = {
      {{"b.c", "a.c"}, nullptr, "", false, {"b.c", "a.c"}},
      {{"-o", "x", "a.c", "-o", "y"}, "y", "", false, {"a.c"}},
      {{"a.c", "-o"}, nullptr, "", false, {"a.c"}},
      {{"-o", "-t", "a.c"}, "-t", "", false, {"a.c"}},
      {{"-t", "unit test-1", "a.c"}, nullptr, "unit_test_1", true, {"a.c"}},
      {{"-t", "a_1", "-t", "b", "a.c"}, nullptr, "b", false, {"a.c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    StepResult<LcovOptions> parsed = parse(c.args);
    ASSERT_EQ(parsed.fault, "");
    const LcovOptions& o = parsed.value;
    EXPECT_EQ(o.object_dir ? std::string(o.object_dir) : "(none)", c.object_dir ? c.object_dir : "(none)");
    EXPECT_EQ(o.test_name, c.test_name);
    EXPECT_EQ(o.test_name_changed, c.test_name_changed);
    EXPECT_EQ(std::vector<std::string>(o.inputs.begin(), o.inputs.end()), c.inputs);
  }
}

// Unlike -o, a trailing -t is refused, as is -t glued to its name.
TEST(ParseLcovCommandLine, RejectedCommandLinesGiveTheUsageLine) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {}, {"-o", "obj"}, {"-x", "a.c"}, {"-tname", "a.c"}, {"a.c", "-t"}, {"-", "a.c"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(parse(args).fault, lcov_usage);
  }
}

}  // namespace
