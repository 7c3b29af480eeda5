// zelkpack-reloc-filter in front of the real ARM dumper, on programs compiled here for every
// instruction set and architecture that brings a relative record type, and with debug sections,
// ARMv7 address pairs that bring types the filter must leave alone, and unwind tables whose
// relocation sections it leaves out.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "process.h"

namespace {

const char* const c_program =
    "__attribute__((noinline)) int helper(int v) { return v * 5 + 1; }\n"
    "__attribute__((noinline)) int tail(int v) { return helper(v + 2); }\n"
    "static int slots[8];\n"
    "int OPXMod_Load(int a, int b) { slots[a & 7] = b; if (a) return tail(b); return helper(a) + slots[1]; }\n"
    "void __aeabi_unwind_cpp_pr0(void) {}  /* named by the unwind tables */\n";

// Narrow Thumb branches to a symbol of another section keep their records.
const char* const thumb_branches =
    "    .syntax unified\n"
    "    .thumb\n"
    "    .global OPXMod_Load\n"
    "    .type OPXMod_Load, %function\n"
    "    .thumb_func\n"
    "OPXMod_Load:\n"
    "    cmp r0, #0\n"
    "    beq.n target\n"
    "    b.n target\n"
    "    .section .text.other,\"ax\",%progbits\n"
    "    .global target\n"
    "    .type target, %function\n"
    "    .thumb_func\n"
    "target:\n"
    "    bx lr\n";

const std::string relative_types[] = {"R_ARM_CALL",       "R_ARM_JUMP24",    "R_ARM_THM_CALL", "R_ARM_THM_JUMP24",
                                      "R_ARM_THM_JUMP11", "R_ARM_THM_JUMP8", "R_ARM_V4BX"};

struct Build {
  const char* name;
  const char* source;
  std::vector<std::string> flags;
  std::vector<std::string> dumper_options;
};

const Build builds[] = {
    {"arm_v5te", "prog.c", {"-marm", "-march=armv5te"}, {}},
    {"thumb_v5te", "prog.c", {"-mthumb", "-march=armv5te"}, {}},
    {"thumb_v7a", "prog.c", {"-mthumb", "-march=armv7-a"}, {"--wide"}},
    {"arm_v4t", "prog.c", {"-marm", "-march=armv4t"}, {}},
    {"arm_v7a_debug_unwind", "prog.c", {"-marm", "-march=armv7-a", "-g", "-funwind-tables"}, {}},
    {"thumb_narrow_branches", "branches.s", {"-march=armv5te"}, {}},
    // An object file keeps one unwind index section per function: .ARM.exidx.text.helper, ...
    {"object_unwind_per_function", "prog.c", {"-c", "-marm", "-march=armv5te", "-ffunction-sections", "-funwind-tables"}, {}},
};

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return lines;
}

// The type column of a dumper record line: the token after the offset and its blanks.
bool type_column(const std::string& line, size_t& start, size_t& end) {
  size_t blank = line.find(' ');
  if (blank == std::string::npos || blank == 0) return false;
  start = line.find_first_not_of(' ', blank);
  if (start == std::string::npos) return false;
  end = line.find_first_of(" \n", start);
  if (end == std::string::npos) end = line.size();
  return end > start;
}

// The dumper's lines without those of unwind index sections: from their section line up to the
// next section line.
std::vector<std::string> without_unwind_index(const std::vector<std::string>& lines, std::set<std::string>& names,
                                              std::set<std::string>& types) {
  std::vector<std::string> kept;
  bool left_out = false;
  for (const std::string& line : lines) {
    if (line.rfind("RELOCATION RECORDS FOR [", 0) == 0) {
      std::string name = line.substr(24, line.find("]:") - 24);
      left_out = name == ".ARM.exidx" || name.rfind(".ARM.exidx.", 0) == 0;
      if (left_out) names.insert(name);
    }
    if (!left_out) {
      kept.push_back(line);
    } else if (line.rfind("0000", 0) == 0) {
      types.insert(line.substr(9, line.find(' ', 9) - 9));
    }
  }
  return kept;
}

TEST(RealDumperTest, RewritesEveryRelativeTypeAndNothingElse) {
  std::set<std::string> rewritten;
  std::set<std::string> kept;
  std::set<std::string> left_out_sections;
  std::set<std::string> left_out_types;
  for (const Build& build : builds) {
    SCOPED_TRACE(build.name);
    TempDir dir;
    write_file(dir.file("prog.c"), c_program);
    write_file(dir.file("branches.s"), thumb_branches);
    std::vector<std::string> compile = {ARM_GCC, "-O2", "-ffreestanding", "-nostdlib", "-Wl,-Ttext,0",
                                        "-Wl,-z,max-page-size=4096", "-Wl,--emit-relocs", "-Wl,-e,OPXMod_Load"};
    compile.insert(compile.end(), build.flags.begin(), build.flags.end());
    compile.insert(compile.end(), {"-o", "prog.elf", build.source});
    ProcessResult built = run_process(compile, dir.path);
    ASSERT_EQ(built.exit_status, 0) << built.err;

    std::vector<std::string> dumper = {ARM_OBJDUMP};
    dumper.insert(dumper.end(), build.dumper_options.begin(), build.dumper_options.end());
    dumper.insert(dumper.end(), {"-r", "prog.elf"});
    ProcessResult direct = run_process(dumper, dir.path);
    ASSERT_EQ(direct.exit_status, 0) << direct.err;
    dumper.insert(dumper.begin(), RELOC_FILTER_BIN);
    ProcessResult filtered = run_process(dumper, dir.path);
    EXPECT_EQ(filtered.exit_status, 0);
    EXPECT_EQ(filtered.err, "");

    // Line for line, a relative type becomes R_ARM_PC24 padded to its own width, so that the
    // value column stays where it was; every other line is the dumper's own.
    std::vector<std::string> before = without_unwind_index(split_lines(direct.out), left_out_sections, left_out_types);
    std::vector<std::string> after = split_lines(filtered.out);
    ASSERT_EQ(after.size(), before.size()) << filtered.out;
    bool in_records = false;
    for (size_t i = 0; i < before.size(); ++i) {
      const std::string& line = before[i];
      size_t start = 0, end = 0;
      bool record = in_records && line.rfind("OFFSET", 0) != 0 && type_column(line, start, end);
      std::string type = record ? line.substr(start, end - start) : "";
      if (line.rfind("RELOCATION RECORDS FOR [", 0) == 0) in_records = true;
      if (line == "\n") in_records = false;
      if (record && std::find(std::begin(relative_types), std::end(relative_types), type) != std::end(relative_types)) {
        std::string expected = line;
        expected.replace(start, end - start, "R_ARM_PC24" + std::string(line[end] == ' ' ? type.size() - 10 : 0, ' '));
        EXPECT_EQ(after[i], expected);
        rewritten.insert(type);
      } else {
        EXPECT_EQ(after[i], line);
        if (record) kept.insert(type);
      }
    }
  }
  EXPECT_EQ(rewritten, std::set<std::string>(std::begin(relative_types), std::end(relative_types)));
  // The types the converter must still judge for itself were in the listings, and kept.
  for (const char* type : {"R_ARM_ABS32", "R_ARM_MOVW_ABS_NC", "R_ARM_MOVT_ABS"})
    EXPECT_EQ(kept.count(type), 1u) << type;
  // The unwind index sections, linked into one and kept one per function, went with their records.
  EXPECT_EQ(left_out_sections,
            std::set<std::string>({".ARM.exidx", ".ARM.exidx.text.OPXMod_Load", ".ARM.exidx.text.helper",
                                   ".ARM.exidx.text.tail", ".ARM.exidx.text.__aeabi_unwind_cpp_pr0"}));
  EXPECT_EQ(left_out_types, std::set<std::string>({"R_ARM_PREL31", "R_ARM_NONE"}));
}

// Constructors and destructors of a linked program, at addresses the link fixes: their R_ARM_TARGET1
// records become R_ARM_ABS32 records of .text at the image offsets of the array words, whichever
// layout the dumper's section table has; in an object file nothing is moved.
TEST(RealDumperTest, PlacesConstructorTablesWithinText) {
  TempDir dir;
  write_file(dir.file("ctor.c"),
             "static int value;\n"
             "__attribute__((constructor)) static void early(void) { value = 40; }\n"
             "__attribute__((constructor)) static void later(void) { value += 2; }\n"
             "__attribute__((destructor)) static void late(void) { value = 0; }\n"
             "int OPXMod_Load(int a, int b) { return value + a + b; }\n");
  std::vector<std::string> compile = {ARM_GCC, "-marm", "-march=armv5te", "-O2", "-ffreestanding", "-nostdlib",
                                      "-Wl,-Ttext,0", "-Wl,-z,max-page-size=4096", "-Wl,--emit-relocs",
                                      "-Wl,-e,OPXMod_Load",
                                      "-Wl,--section-start=.init_array=0x2000",
                                      "-Wl,--section-start=.fini_array=0x2010", "ctor.c"};
  std::vector<std::string> link = compile;
  link.insert(link.end(), {"-o", "ctor.elf"});
  ProcessResult built = run_process(link, dir.path);
  ASSERT_EQ(built.exit_status, 0) << built.err;
  const std::string tables =
      "RELOCATION RECORDS FOR [.text]:\n"
      "OFFSET   TYPE              VALUE\n"
      "00002000 R_ARM_ABS32       early\n"
      "00002004 R_ARM_ABS32       later\n"
      "\n\n"
      "RELOCATION RECORDS FOR [.text]:\n"
      "OFFSET   TYPE              VALUE\n"
      "00002010 R_ARM_ABS32       late\n";
  for (const char* layout : {"--wide", "-r"}) {
    SCOPED_TRACE(layout);
    ProcessResult filtered = run_process({RELOC_FILTER_BIN, ARM_OBJDUMP, layout, "-r", "ctor.elf"}, dir.path);
    EXPECT_EQ(filtered.exit_status, 0);
    EXPECT_EQ(filtered.err, "");
    EXPECT_NE(filtered.out.find(tables), std::string::npos) << filtered.out;
    EXPECT_EQ(filtered.out.find("_array"), std::string::npos) << filtered.out;
  }

  compile.insert(compile.end(), {"-c", "-o", "ctor.o"});
  ASSERT_EQ(run_process(compile, dir.path).exit_status, 0);
  ProcessResult object = run_process({RELOC_FILTER_BIN, ARM_OBJDUMP, "-r", "ctor.o"}, dir.path);
  EXPECT_EQ(object.exit_status, 0);
  EXPECT_NE(object.out.find("RELOCATION RECORDS FOR [.init_array]:\nOFFSET   TYPE              VALUE\n"
                            "00000000 R_ARM_ABS32       early\n"),
            std::string::npos)
      << object.out;
}

// The bytes of a section as the dumper shows them ("-s -j SECTION"), without their addresses.
std::string section_bytes(const TempDir& dir, const std::string& elf, const std::string& section) {
  ProcessResult shown = run_process({ARM_OBJDUMP, "-s", "-j", section, elf}, dir.path);
  EXPECT_EQ(shown.exit_status, 0) << shown.err;
  std::string bytes;
  for (const std::string& line : split_lines(shown.out)) {
    // " b258 00000000 1cf7ffff a8f6ffff 0d63ff7f  .............c..": the four words after the address.
    if (line.size() < 2 || line[0] != ' ') continue;
    size_t words = line.find(' ', 1);
    bytes += line.substr(words, 36) + "\n";
  }
  return bytes;
}

// A C++ program with exceptions, linked with libstdc++: the catch clauses' R_ARM_TARGET2 words
// and the unwinding links' R_ARM_PREL31 words of .ARM.extab are resolved relative to their place
// (linked at another address, the section's bytes stay the same), and the filter hands the
// converter none of them but as R_ARM_PC24.
TEST(RealDumperTest, ExceptionTablesAreRelativeToTheirPlace) {
  TempDir dir;
  write_file(dir.file("throws.cpp"),
             "struct Failure { virtual ~Failure() {} int code = 7; };\n"
             "__attribute__((noinline)) void fail(int v) { if (v) throw Failure(); }\n"
             "extern \"C\" int OPXMod_Load(int a, int) {\n"
             "  try { fail(a); } catch (const Failure& f) { return f.code; }\n"
             "  return 0;\n"
             "}\n"
             // What the module runtime gives a module, in short.
             "extern \"C\" { void* __dso_handle = 0; }\n"
             "extern \"C\" void _exit(int) { for (;;) {} }\n"
             "extern \"C\" void* _sbrk(int) { return (void*)-1; }\n"
             "extern \"C\" int getentropy(void*, unsigned) { return -1; }\n");
  for (const char* text_address : {"0", "0x10000"}) {
    std::string elf = std::string("throws_") + text_address + ".elf";
    ProcessResult built = run_process({ARM_GXX, "-mthumb", "-march=armv5te", "-O2", "-nostdlib",
                                       std::string("-Wl,-Ttext,") + text_address, "-Wl,-z,max-page-size=4096",
                                       "-Wl,--emit-relocs",
                                       "-Wl,-e,OPXMod_Load", "-o", elf, "throws.cpp", "-Wl,--start-group",
                                       "-lstdc++", "-lc", "-lgcc", "-Wl,--end-group", "-lnosys"},
                                      dir.path);
    ASSERT_EQ(built.exit_status, 0) << built.err;
  }
  EXPECT_EQ(section_bytes(dir, "throws_0.elf", ".ARM.extab"), section_bytes(dir, "throws_0x10000.elf", ".ARM.extab"));

  ProcessResult direct = run_process({ARM_OBJDUMP, "-r", "throws_0.elf"}, dir.path);
  ASSERT_EQ(direct.exit_status, 0);
  EXPECT_NE(direct.out.find("RELOCATION RECORDS FOR [.ARM.extab]:"), std::string::npos);
  EXPECT_NE(direct.out.find(" R_ARM_TARGET2     _ZTI7Failure\n"), std::string::npos) << direct.out;
  ProcessResult filtered = run_process({RELOC_FILTER_BIN, ARM_OBJDUMP, "-r", "throws_0.elf"}, dir.path);
  ASSERT_EQ(filtered.exit_status, 0);
  EXPECT_NE(filtered.out.find(" R_ARM_PC24        _ZTI7Failure\n"), std::string::npos) << filtered.out;
  for (const char* type : {"R_ARM_TARGET2", "R_ARM_PREL31"})
    EXPECT_EQ(filtered.out.find(type), std::string::npos) << type;
}

// The dumper's complaint and failure reach the caller as they are.
TEST(RealDumperTest, PassesTheDumpersFailureThrough) {
  TempDir dir;
  write_file(dir.file("not-elf"), "plain text\n");
  for (const char* file : {"missing.elf", "not-elf"}) {
    SCOPED_TRACE(file);
    ProcessResult direct = run_process({ARM_OBJDUMP, "-r", file}, dir.path);
    ASSERT_NE(direct.exit_status, 0);
    ProcessResult filtered = run_process({RELOC_FILTER_BIN, ARM_OBJDUMP, "-r", file}, dir.path);
    EXPECT_EQ(filtered.exit_status, direct.exit_status);
    EXPECT_EQ(filtered.out, direct.out);
    EXPECT_EQ(filtered.err, direct.err);
  }
}

}  // namespace
