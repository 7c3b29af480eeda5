// zelkpack: converts a relocatable ARM ELF executable into a ZELK module file.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "elf_file.h"
#include "formatted.h"
#include "link_checks.h"
#include "linker_stubs.h"
#include "module_writer.h"
#include "relocation_records.h"
#include "run_dumper.h"

namespace {

constexpr const char* DEFAULT_DUMPER = "arm-elf-objdump";

// Every error of the run ends here: its message on standard error and exit status 1.
[[noreturn]] void fail(const std::string& message) {
  std::fputs(message.c_str(), stderr);
  std::exit(1);
}

[[noreturn]] void print_help(const char* argument, const char* program) {
  std::fprintf(stderr, "Help: %s\n", argument);
  std::fprintf(stderr, "   Usage: %s <ELF-file> <Mod-file> [Objdump-cmd]\n", program);
  std::fprintf(stderr, "\n");
  std::fprintf(stderr, "This program creates a ZELK .mod file from an\n");
  std::fprintf(stderr, "ELF file. The ELF file must be generated with\n");
  std::fprintf(stderr, "relocation information and with the text\n");
  std::fprintf(stderr, "section starting at location 0 (instead of\n");
  std::fprintf(stderr, "the default of 0x8000) and with OPXMod_Load\n");
  std::fprintf(stderr, "as the entry point\n");
  std::fprintf(stderr, "\n");
  std::fprintf(stderr, "For the KRP tool set, use the following link\n");
  std::fprintf(stderr, "options:\n\n");
  std::fprintf(stderr, "  -Ttext  0          make the text section start at location 0\n");
  std::fprintf(stderr, "  --emit-relocs      put relocation information in ELF\n");
  std::fprintf(stderr, "  -entry OPXMod_Load make OPXMod_Load the entry point\n");
  std::fprintf(stderr, "\n");
  std::fprintf(stderr, "There may be a combination of link options/scatter file\n");
  std::fprintf(stderr, "commands which create an equivalent ELF file using the \n");
  std::fprintf(stderr, "ARM ADS tool set.\n");
  std::fprintf(stderr, "\n");
  std::fprintf(stderr, "\n");
  std::exit(1);
}

// A module file this run created but could not complete is removed; a device such as /dev/full
// serving as the module path is left alone.
void remove_partial_module(const char* path) {
  struct stat st;
  if (stat(path, &st) == 0 && S_ISREG(st.st_mode)) std::remove(path);
}

}  // namespace

int main(int argc, char** argv) {
  const char* program = argc > 0 && argv[0] ? argv[0] : "";
  int arguments = argc - 1;
  if (arguments == 1 && std::strstr(argv[1], "-h")) print_help(argv[1], program);
  if (arguments != 2 && arguments != 3)
    fail(formatted("Usage: %s <ELF-file> <Mod-file> [Objdump-cmd]\n", program));
  const char* elf_path = argv[1];
  const char* module_path = argv[2];
  std::string dumper_command = arguments == 3 ? argv[3] : DEFAULT_DUMPER;

  // The ELF file is loaded and checked before the dumper runs on it.
  StepResult<ElfImage> loaded = load_elf_image(elf_path);
  if (failed(loaded)) fail(loaded.fault);
  StepResult<ElfFile> checked = check_elf_image(std::move(loaded.value));
  if (failed(checked)) fail(checked.fault);
  const ElfFile& elf = checked.value;
  StepResult<RelocationTable> listed = read_relocation_table(dumper_command, elf_path);
  if (failed(listed)) fail(listed.fault);
  RelocationTable& table = listed.value;

  // The ELF's own records say which of the listing's words hold constants, not addresses.
  std::vector<uint32_t> constant_words = value_word_offsets(elf.sections, elf.symbols);

  // The module file is created only once both inputs are in hand, and removed again when it
  // cannot be completed.
  FILE* module = std::fopen(module_path, "wb");
  if (!module) fail(formatted("Cannot open mod file \"%s\"\n", module_path));
  std::string fault = write_module(elf, table, constant_words, module, module_path).fault;
  if (std::fclose(module) != 0 && fault.empty())
    fault = formatted("Cannot close mod file \"%s\": %s\n", module_path, std::strerror(errno));
  if (!fault.empty()) {
    remove_partial_module(module_path);
    fail(fault);
  }

  // The module stands; what the link left out that makes it run wrong is said after it. The
  // table now holds image offsets: a linker stub whose address word is not among them makes a
  // module that jumps to the link address.
  for (const std::string& problem : link_problems(elf)) std::fprintf(stderr, "Warning: %s\n", problem.c_str());
  for (const LinkerStub& stub : find_unrelocated_stubs(elf, table.words))
    std::fprintf(stderr, "Warning: %s\n", stub_description(stub).c_str());
  return 0;
}
