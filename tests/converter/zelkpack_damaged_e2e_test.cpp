// The converter given inputs and surroundings that go wrong: a file system that fills up while
// the module is written, a .bss far larger than the file it comes from, and module names that a
// shell would take apart.
#include <gtest/gtest.h>

#include "process.h"
#include "tiny_elf.h"

namespace {

const std::string TEMP = "__tmpqelpfile__.tmp";
const std::string LISTING =
    "\napp.elf:     file format elf32-littlearm\n\n"
    "RELOCATION RECORDS FOR [.text]:\nOFFSET   TYPE              VALUE \n"
    "00000020 R_ARM_ABS32       .data\n\n";

struct Damaged {
  TempDir dir;

  Damaged(const TinyElf& elf) {
    write_file(dir.file("app.elf"), build_elf(elf));
    write_file(dir.file("listing.txt"), LISTING);
    write_file(dir.file("dump"), "#!/bin/sh\ncat listing.txt\n");
    make_executable(dir.file("dump"));
  }

  // The converter under a limit on the size of the files it writes, in 512-byte blocks, as on a
  // disk that is nearly full; the signal for a write past the limit is ignored, so that the
  // write fails instead.
  ProcessResult run_limited(int blocks, const std::string& module) {
    return run_process({"/bin/sh", "-c",
                        "ulimit -f " + std::to_string(blocks) + "; trap '' XFSZ; exec \"$0\" \"$@\"",
                        ZELKPACK_BIN, "app.elf", module, "./dump"},
                       dir.path);
  }
};

TinyElf with_bss_size(uint32_t size) {
  TinyElf elf = usual_program();
  elf.sections.back().size = size;
  return elf;
}

// A module that stops fitting is reported with the write that failed and removed, whether it
// misses by a little or by a .bss of almost 2 GB. The dumper's listing still fits.
TEST(ZelkpackDamaged, ModuleOnAFileSystemThatFillsUp) {
  struct Case {
    const char* what;
    TinyElf elf;
    int blocks;
  };
  const Case cases[] = {
      {"one block short", with_bss_size(0x400), 2},
      {"a .bss of almost 2 GB", with_bss_size(0x7FFFFF00), 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Damaged run(c.elf);
    ProcessResult result = run.run_limited(c.blocks, "app.mod");
    EXPECT_EQ(result.err, "Cannot write mod file \"app.mod\": File too large\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(list_dir(run.dir.path), (std::vector<std::string>{"app.elf", "dump", "listing.txt"}));
  }
}

// The module path is opened as it stands, never through the shell.
TEST(ZelkpackDamaged, ModulePathWithShellMetacharacters) {
  const std::string name = "a;touch PWNED $(id) `id` 'q\" *.mod";
  Damaged run(usual_program());
  ProcessResult result =
      run_process({ZELKPACK_BIN, "app.elf", name, "./dump"}, run.dir.path);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(list_dir(run.dir.path),
            (std::vector<std::string>{name, "app.elf", "dump", "listing.txt"}));
  EXPECT_EQ(read_file(run.dir.file(name)).size(), 156u + 0x120);
}

}  // namespace
