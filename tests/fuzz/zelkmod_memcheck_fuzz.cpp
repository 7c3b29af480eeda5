// Fuzzes zelkmod's memory checks: a short run of a module, on either core, with the checks that
// an ELF's symbols and sections steer (its allocator's entries, read-only ranges and heap). One
// input holds the module bytes, then optionally "ZELKELF" and the ELF bytes, as zelkmod_fuzz's.
#include <cstdint>
#include <memory>
#include <string_view>

#include "elf_file.h"
#include "memcheck_observer.h"
#include "module_file.h"
#include "program_run.h"

namespace {

constexpr std::string_view elf_mark = "ZELKELF";

void run_with_checks(const ModuleFile& module, const ElfFile* elf) {
  const uint32_t load_address = 0x10000;
  auto sources = elf ? std::make_shared<const MemcheckSources>(memcheck_sources_of(*elf)) : nullptr;
  for (CpuModel cpu : {CpuModel::armv5te, CpuModel::armv7a}) {
    CallSettings settings;
    settings.cpu = cpu;
    settings.max_instructions = 20000;
    settings.stack_paint = load_address;
    const Entry entry = module_entry(module, load_address);
    const MemcheckPlace place{cpu, entry.image_base, static_cast<uint32_t>(module.bytes.size()), load_address,
                              entry.entry & ~1u, settings.stack_size};
    auto watch = std::make_shared<MemcheckWatch>();
    settings.observers = {memcheck_observer(sources, place, watch)};
    StepResult<ProgramRun> run = run_module(module, load_address, {}, settings);
    if (!failed(run)) unwritten_stack_line(*watch, sources.get(), place);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t mark = input.find(elf_mark);
  std::string_view bytes = input.substr(0, mark);
  StepResult<ModuleFile> module = parse_module(FileBytes(bytes.begin(), bytes.end()), "m.mod");
  if (failed(module)) return 0;
  if (mark != std::string_view::npos) {
    ElfImage image = elf_image_from_bytes(input.substr(mark + elf_mark.size()), "m.elf");
    if (elf_problem(image).empty()) {
      ElfFile elf = read_elf_file(std::move(image));
      run_with_checks(module.value, &elf);
      return 0;
    }
  }
  run_with_checks(module.value, nullptr);
  return 0;
}
