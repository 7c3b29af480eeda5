// Fuzzes zelkmod's readers of untrusted files: info, relocs and check of one module, and check
// against an ELF file, whose symbols and build attributes are read too. One input holds the
// module bytes, then optionally "ZELKELF" and the ELF bytes.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "elf_file.h"
#include "module_commands.h"

namespace {

constexpr std::string_view elf_mark = "ZELKELF";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FILE* sink = std::fopen("/dev/null", "w");
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t mark = input.find(elf_mark);
  std::string_view bytes = input.substr(0, mark);

  StepResult<ModuleFile> module = parse_module(FileBytes(bytes.begin(), bytes.end()), "m.mod");
  if (failed(module)) return 0;
  write_info(module.value, sink);
  write_relocs(module.value, sink, sink);
  int status = write_check(module.value, nullptr, sink);
  if (status != 0 && status != 1) __builtin_trap();
  if (mark != std::string_view::npos) {
    ElfImage image = elf_image_from_bytes(input.substr(mark + elf_mark.size()), "m.elf");
    if (elf_problem(image).empty()) {
      ElfFile elf = read_elf_file(std::move(image));
      status = write_check(module.value, &elf, sink);
      if (status != 0 && status != 1) __builtin_trap();
    }
  }
  return 0;
}
