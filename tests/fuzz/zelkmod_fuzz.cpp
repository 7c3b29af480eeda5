// Fuzzes zelkmod's readers of untrusted files: info, relocs and check of one module, and check
// against an ELF file, whose build attributes are read too. One input holds the module bytes, then optionally "ZELKELF" and the ELF
// bytes.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "build_attributes.h"
#include "elf_image.h"
#include "elf_sections.h"
#include "module_commands.h"

namespace {

constexpr std::string_view elf_mark = "ZELKELF";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FILE* sink = std::fopen("/dev/null", "w");
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t mark = input.find(elf_mark);
  std::string_view module = input.substr(0, mark);

  write_info(module, "m.mod", sink, sink);
  write_relocs(module, "m.mod", sink, sink);
  int status = write_check(module, "m.mod", nullptr, sink, sink);
  if (status != 0 && status != 1) __builtin_trap();
  if (mark != std::string_view::npos) {
    std::optional<ElfImage> elf = elf_image_from_bytes(input.substr(mark + elf_mark.size()), "m.elf");
    if (elf && elf_problem(*elf).empty()) {
      elf_cpu_arch(*elf);
      status = write_check(module, "m.mod", &*elf, sink, sink);
      if (status != 0 && status != 1) __builtin_trap();
    }
  }
  return 0;
}
