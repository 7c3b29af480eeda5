// make_fuzz_seeds DIR: writes the seed inputs of the four fuzz targets into DIR/<target>/, made
// from the same small ELF files, listings and coverage descriptions as the tests use.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "coverage_fixture.h"
#include "tiny_elf.h"

namespace {

// Set once by main from the first argument; write_seed builds every path from it.
std::string out_dir;

void write_seed(const std::string& target, const std::string& name, const std::string& bytes) {
  // The result is not checked, so a target directory that already exists is simply reused.
  mkdir((out_dir + "/" + target).c_str(), 0755);
  std::string path = out_dir + "/" + target + "/" + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  // A failed open, a short write or a failed close stops the whole run with status 1.
  if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
      std::fclose(file) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

// The header the dumper prints before any section; on its own it is the listing with no records,
// the "empty" seed.
const std::string FORMAT = "\napp.elf:     file format elf32-littlearm\n\n";
const std::string HEADING = "OFFSET   TYPE              VALUE \n";

// One section block: its heading line, the column heading, the records (each ending in a newline),
// then two more line ends.
std::string section(const std::string& name, const std::string& records) {
  return "RELOCATION RECORDS FOR [" + name + "]:\n" + HEADING + records + "\n\n";
}

struct Named {
  const char* name;
  std::string text;
};

// Each listing becomes a seed of both zelkpack targets: no records, one section, four sections, an
// R_ARM_CALL record, an .ARM.exidx section, and a heading with leading spaces.
std::vector<Named> listings() {
  return {
      {"empty", FORMAT},
      {"text", FORMAT + section(".text", "00000010 R_ARM_ABS32       .text\n"
                                         "00000024 R_ARM_ABS32       .rodata\n"
                                         "00000030 R_ARM_PC24        helper\n")},
      {"all", FORMAT + section(".text", "00000010 R_ARM_ABS32       .text\n") +
                  section(".rodata", "00000008 R_ARM_ABS32       .data\n") +
                  section(".data", "00000004 R_ARM_ABS32       .text\n"
                                   "00000000 R_ARM_PLT32       f\n") +
                  section(".debug_info", "00000006 R_ARM_ABS32       .debug_abbrev\n")},
      {"unknown_type", FORMAT + section(".text", "00000010 R_ARM_CALL        f\n")},
      {"unknown_section", FORMAT + section(".ARM.exidx", "00000000 R_ARM_PREL31      .text\n")},
      {"indented", FORMAT + "  RELOCATION RECORDS FOR [.text]:\n"},
  };
}

// One seed's coverage description: text goes to build_coverage_fixture, and option_byte becomes
// the seed's first byte.
struct Description {
  const char* name;
  const char* text;
  int option_byte;  // for the output target; bits 5 and 6 choose its graph set
};

// The output target reads its graphs from set 0 (the coverage sample), 1 or 2; these basic block
// files fit them.
const Description block_files[] = {
    {"sample", "file twice.h\nfunction twice 2\nline 4\nend\nline 5\n"
               "file g0.c\nfunction pick 4\nline 5\nend\nline 6\nend\nline 7\nend\nline 8\n"
               "function main 6\nline 12 13\nend\nline 14\nend\nline 14 13\nend\nline 13\nend\n"
               "line 15\nend\nline 16\n",
     0x03},
    {"headers", "file a.c\nfunction f 1\nline 3\nfile b.h\nline 1 2\nfile a.c\nline 5\n"
                "function g 0\n",
     0x20 | 0x04 | 0x01},
    {"long", "file long.c\nfunction big 3\nline 1\nend\nline 2\nend\nline 1\n", 0x40 | 0x01 | 0x02},
    {"summaries", "file a.c\nfunction f 1\nline 3 4 5\n", 0x20 | 0x08 | 0x10},
};

// For the graph target, bit 0 of option_byte drops the data file, as for no_data; a null text
// means the sample description named on the command line.
const Description graph_files[] = {
    {"sample", nullptr, 0},
    {"empty_function", "function f 0\n", 0},
    {"loop", "function loop 3\narc 0 1 count 1\narc 1 1 count 9\narc 1 2 fallthrough uncounted\n"
             "arc 2 0 uncounted\n",
     0},
    {"no_data", "function f 2\narc 0 1 fallthrough uncounted\narc 1 0 count 0\nno-da\n", 1},
    {"surplus", "function f 2\narc 0 1 count 4\narc 1 0 uncounted\nda-bytes 05 00 00 00 00 00 00 00\n",
     0},
};

std::string read_text(const std::string& path) {
  std::string text;
  FILE* file = std::fopen(path.c_str(), "rb");
  // An unreadable file yields an empty string, which is then passed to must_build as the sample's
  // description.
  if (!file) return text;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  std::fclose(file);
  return text;
}

// Builds the coverage files of a description, or exits with status 1 and the builder's error when
// the description is refused.
CoverageFiles must_build(const std::string& description) {
  CoverageFiles files;
  std::string error;
  if (!build_coverage_fixture(description, &files, &error)) {
    std::fprintf(stderr, "bad description: %s\n", error.c_str());
    std::exit(1);
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUTPUT-DIR COVERAGE-SAMPLE-DESCRIPTION\n", argv[0]);
    return 2;
  }
  out_dir = argv[1];
  mkdir(out_dir.c_str(), 0755);

  // One ELF image serves every listing: each module seed is that image, then the ZELKLIST mark the
  // module fuzzer splits on, then the listing.
  std::string elf = build_elf(usual_program());
  for (const Named& listing : listings()) {
    write_seed("zelkpack_listing", listing.name, listing.text);
    write_seed("zelkpack_module", listing.name, elf + "ZELKLIST" + listing.text);
  }
  // A symbol table and the ELF's own relocation records: constants left out, and the link checks.
  write_seed("zelkpack_module", "symbols",
             build_elf(usual_program_with_symbols(true, 0x10)) + "ZELKLIST" + FORMAT +
                 section(".text", "00000020 R_ARM_ABS32       table\n00000024 R_ARM_ABS32       stack_size\n") +
                 section(".data", "00000004 R_ARM_ABS32       stack_size\n"));
  write_seed("zelkpack_module", "symbols_without_records",
             build_elf(usual_program_with_symbols(false, 0x14)) + "ZELKLIST" + FORMAT);
  // A default TinyElf with its section list emptied, to seed an image that has no sections at all.
  TinyElf no_sections;
  no_sections.sections.clear();
  write_seed("zelkpack_module", "no_sections", build_elf(no_sections) + "ZELKLIST" + FORMAT);

  std::string sample = read_text(argv[2]);
  for (const Description& graph : graph_files) {
    CoverageFiles files = must_build(graph.text ? graph.text : sample);
    // A one-byte string holding option_byte, which the graph target reads as its flag byte; the
    // DA:: mark after the graph file separates it from the data file.
    std::string flag(1, static_cast<char>(graph.option_byte));
    write_seed("tarn_graph", graph.name, flag + files.bbg + "DA::" + files.da);
  }
  for (const Description& block : block_files) {
    CoverageFiles files = must_build(block.text);
    // The output target reads bits 5 and 6 as the graph set, modulo three: for headers, (0x25 >>
    // 5) & 3 = 1 gives set 1, with -b from bit 0 and -l from bit 2.
    write_seed("tarn_output", block.name, std::string(1, static_cast<char>(block.option_byte)) + files.bb);
  }
  return 0;
}
