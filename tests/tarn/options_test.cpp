/*
 * Tests how input names are derived and how the command line is read. `derive_input_name` turns
 * the input file name, and an optional object directory, into the name of each data file by
 * swapping the extension. `parse_command_line` fills a `RunOptions` whose string fields point into
 * argv, or sets a fault holding the usage line. The `parse` helper keeps the argument strings
 * alive so those pointers can be checked after it returns.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The stem is the joined name cut at its last dot, even when that dot sits in a directory part.
// For example, "./foo" gives "" and "dir.d/foo" gives "dir". With "../obj" and "foo", the join is
// "../obj/foo", which cuts to ".". An empty object directory counts as none, and a backslash is
// not taken as a separator.
TEST(DeriveInputName, EveryExtensionFromTheSameRule) {
  struct Case {
    const char* object_dir;  // nullptr: none
    const char* input;
    const char* stem;        // the name without its extension
  };
  const Case cases[] = {
      {nullptr, "foo.c", "foo"},
      {nullptr, "src/foo.c", "src/foo"},
      {"obj", "src/foo.c", "obj/foo"},
      {"obj/", "foo.c", "obj/foo"},
      {"obj", "foo", "obj/foo"},
      {nullptr, "a.b.c", "a.b"},
      {nullptr, "foo.", "foo"},
      {nullptr, "./foo", ""},
      {"../obj", "foo", "."},
      {"", "src/foo.c", "src/foo"},
      {nullptr, "", ""},
      {"-b", "foo.c", "-b/foo"},
      {nullptr, "dir.d/foo", "dir"},
      {nullptr, "a\\b.c", "a\\b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.object_dir ? c.object_dir : "(none)") + " " + c.input);
    for (const char* extension : {".bb", ".da", ".bbg"})
      EXPECT_EQ(derive_input_name(c.object_dir, c.input, extension), std::string(c.stem) + extension);
  }
}

RunOptions parse(std::vector<std::string> args) {
  std::vector<char*> argv;
  // The options point into these strings, so they must outlive this call. They are kept only until
  // the next call replaces them.
  static std::vector<std::string> kept;  // the options point into the arguments
  kept = std::move(args);
  kept.insert(kept.begin(), "tarn");
  for (std::string& a : kept) argv.push_back(a.data());
  argv.push_back(nullptr);
  StepResult<RunOptions> options = parse_command_line(static_cast<int>(kept.size()), argv.data());
  EXPECT_EQ(options.fault, "");
  return options.value;
}

// "-bogus" acts as `-b` and "-fn" acts as `-f`. Options may also come after the input name.
TEST(ParseCommandLine, OnlyTheSecondCharacterDecides) {
  RunOptions o = parse({"-bogus", "foo.c"});
  EXPECT_TRUE(o.show_branches);
  EXPECT_TRUE(o.write_listings);
  EXPECT_FALSE(o.long_names);
  EXPECT_FALSE(o.function_totals);
  EXPECT_STREQ(o.input_name, "foo.c");

  o = parse({"-fn", "foo.c"});
  EXPECT_TRUE(o.function_totals);
  EXPECT_TRUE(o.write_listings) << "the 'n' of -fn is ignored";

  o = parse({"foo.c", "-n", "-l"});
  EXPECT_FALSE(o.write_listings);
  EXPECT_TRUE(o.long_names);
  EXPECT_FALSE(o.show_branches);
}

// `-o` takes the next argument whatever it looks like, and the last `-o` wins. A trailing `-o`
// with nothing after it leaves no object directory, even after an earlier one. An empty argument
// is taken as the input name.
TEST(ParseCommandLine, ObjectDirectory) {
  struct Case {
    std::vector<std::string> args;
    const char* object_dir;  // nullptr: none
    const char* input;
  };
  const Case cases[] = {
      {{"-o", "-b", "foo.c"}, "-b", "foo.c"},
      {{"foo.c", "-o"}, nullptr, "foo.c"},
      {{"-o", "obj", "foo.c", "-o"}, nullptr, "foo.c"},
      {{"-o", "a", "-o", "b", "foo.c"}, "b", "foo.c"},
      {{"-o", "", "src/foo.c"}, "", "src/foo.c"},
      {{"", "-o", "foo.c"}, "foo.c", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunOptions o = parse(c.args);
    if (c.object_dir) {
      ASSERT_NE(o.object_dir, nullptr);
      EXPECT_STREQ(o.object_dir, c.object_dir);
    } else {
      EXPECT_EQ(o.object_dir, nullptr);
    }
    EXPECT_STREQ(o.input_name, c.input);
    EXPECT_FALSE(o.show_branches);
  }
}

// Rejected lines here include no input at all, a value joined onto `-o`, a lone "-", an upper-case
// letter and a second input name. Each of them gives the usage line as the fault.
TEST(ParseCommandLine, RejectedCommandLinesGiveTheUsageLine) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {}, {"-ofoo", "foo.c"}, {"-", "foo.c"}, {"-B", "foo.c"}, {"a.c", "b.c"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    std::vector<char*> argv;
    args.insert(args.begin(), "tarn");
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(parse_command_line(static_cast<int>(args.size()), argv.data()).fault,
              "tarn [-b] [-v] [-n] [-l] [-f] [-o OBJDIR] file\n");
  }
}

}  // namespace
