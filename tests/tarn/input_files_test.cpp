// The three input files: named from the file argument, opened in order, the first that cannot be
// opened (or an empty graph file) the fault; a missing data file only warned about.
#include "input_files.h"

#include <gtest/gtest.h>

#include <string>

#include "process.h"

namespace {

TEST(OpenInputFiles, FaultsInOpeningOrder) {
  struct Case {
    const char* what;
    const char* files;  // which of bb, da, bbg exist; "G" for a graph file with a byte in it
    std::string fault;
    std::string warning;
  };
  const std::string no_data = "Could not open data file foo.da.\nAssuming that all execution counts are zero.\n";
  const Case cases[] = {
      {"nothing", "", "Could not open basic block file foo.bb.\n", ""},
      {"the basic block file only", "b", "Could not open program flow graph file foo.bbg.\n", no_data},
      {"an empty graph file", "bdg", "No executable code associated with file foo.c.\n", ""},
      {"all three", "bdG", "", ""},
      {"no data file", "bG", "", no_data},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string files = c.files;
    if (files.find('b') != std::string::npos) write_file(dir.file("foo.bb"), "");
    if (files.find('d') != std::string::npos) write_file(dir.file("foo.da"), "");
    if (files.find('g') != std::string::npos) write_file(dir.file("foo.bbg"), "");
    if (files.find('G') != std::string::npos) write_file(dir.file("foo.bbg"), std::string(1, '\0'));
    RunOptions options;
    options.object_dir = dir.path.c_str();
    options.input_name = "foo.c";
    testing::internal::CaptureStderr();
    StepResult<InputFiles> opened = open_input_files(options);
    std::string warning = testing::internal::GetCapturedStderr();
    // The messages name the files as derived, here in the directory.
    auto in_dir = [&](std::string text) {
      for (const char* name : {"foo.bb.", "foo.da.", "foo.bbg."})
        if (size_t at = text.find(name); at != std::string::npos) text.insert(at, dir.path + "/");
      return text;
    };
    EXPECT_EQ(opened.fault, in_dir(c.fault));
    EXPECT_EQ(warning, in_dir(c.warning));
    if (!opened.fault.empty()) continue;
    EXPECT_NE(opened.value.block_file, nullptr);
    EXPECT_EQ(opened.value.data_file != nullptr, files.find('d') != std::string::npos);
    // The byte peeked at is put back for the graph reader.
    EXPECT_EQ(std::getc(opened.value.graph_file.get()), 0);
  }
}

}  // namespace
