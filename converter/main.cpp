// zelkpack: converts a relocatable ARM ELF executable into a ZELK module file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "elf_image.h"
#include "fail.h"
#include "linker_stubs.h"
#include "module_writer.h"
#include "run_dumper.h"

namespace {

constexpr const char* DEFAULT_DUMPER = "arm-elf-objdump";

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
  end_process(1);
}

}  // namespace

int main(int argc, char** argv) {
  const char* program = argc > 0 && argv[0] ? argv[0] : "";
  int arguments = argc - 1;
  if (arguments == 1 && std::strstr(argv[1], "-h")) print_help(argv[1], program);
  if (arguments != 2 && arguments != 3)
    fail("Usage: %s <ELF-file> <Mod-file> [Objdump-cmd]\n", program);
  const char* elf_path = argv[1];
  const char* module_path = argv[2];
  std::string dumper_command = arguments == 3 ? argv[3] : DEFAULT_DUMPER;

  // The ELF file is loaded and checked before the dumper runs on it.
  ElfImage image = load_elf_image(elf_path);
  CheckedElf elf = check_elf_image(image);
  if (!elf.error.empty()) fail("%s", elf.error.c_str());
  RelocationTable table = read_relocation_table(dumper_command, elf_path);

  // The module file is created only once both inputs are in hand.
  FILE* module = std::fopen(module_path, "wb");
  if (!module) fail("Cannot open mod file \"%s\"\n", module_path);
  remove_module_on_failure(module_path);
  write_module(elf, elf_path, table, module, module_path);
  if (std::fclose(module) != 0)
    fail("Cannot close mod file \"%s\": %s\n", module_path, std::strerror(errno));
  keep_module();
  // The table now holds image offsets. A linker stub whose address word is not among them makes
  // a module that jumps to the link address: the module stands, with a warning.
  for (const LinkerStub& stub : find_unrelocated_stubs(image, table.words))
    std::fputs(stub_warning(stub).c_str(), stderr);
  return 0;
}
