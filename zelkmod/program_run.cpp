#include "program_run.h"

#include <algorithm>
#include <cstdio>

#include "elf_sections.h"
#include "module_view.h"

namespace {

std::string hex_text(const char* format, uint64_t value) {
  char text[160];
  std::snprintf(text, sizeof text, format, static_cast<unsigned long long>(value));
  return text;
}

ProgramRun run_placed(Emulator& emulator, uint32_t start, const CallSettings& settings) {
  ProgramRun run;
  prepare_call(emulator, settings.r0, settings.r1);
  run.outcome = run_until(emulator, start, STOP_ADDRESS, settings.max_instructions);
  run.r0 = read_register(emulator, UC_ARM_REG_R0);
  return run;
}

}  // namespace

std::string load_address_problem(uint32_t load_address) {
  if (load_address % 4 != 0 || load_address < 8)
    return hex_text("load address 0x%08llx is not word-aligned with room for two words below it",
                    load_address);
  return "";
}

bool place_module(Emulator& emulator, std::string_view module, uint32_t load_address,
                  WordsBelow below, std::string& error) {
  std::optional<ModuleHeader> header = read_module_header(module);
  if (!header) {
    error = hex_text("the module is %llu bytes long, shorter than its 156-byte prologue",
                     module.size());
    return false;
  }
  error = load_address_problem(load_address);
  if (!error.empty()) return false;
  // The file reaches the end of .bss, but memory is mapped at least that far whatever it says.
  uint64_t image = uint64_t(load_address) + MODULE_HEADER_SIZE;
  uint64_t end = std::max<uint64_t>(uint64_t(load_address) + module.size(), image + header->bss_end);
  if (end - (load_address - 8) > MAX_PROGRAM_SPAN) {
    error = hex_text(".bss end 0x%08llx lies too far past the module's end for a run", header->bss_end);
    return false;
  }
  if (!map_program_memory(emulator, load_address - 8, end, error)) return false;
  if (!write_memory(emulator, load_address, module.data(), module.size()) ||
      !write_word(emulator, load_address - 8, below.at_minus_8) ||
      !write_word(emulator, load_address - 4, below.at_minus_4)) {
    error = "cannot place the module in the emulator's memory";
    return false;
  }
  return true;
}

bool place_elf(Emulator& emulator, const ElfImage& elf, std::vector<PlacedSection>& placed,
               std::string& error) {
  std::vector<ElfSection> sections = elf_sections(elf);
  uint64_t end = 0;
  for (const ElfSection& section : sections)
    if (is_allocated(section))
      end = std::max<uint64_t>(end, uint64_t(section.header.sh_addr) + section.header.sh_size);
  if (end == 0) {
    error = "the ELF file has no allocated sections";
    return false;
  }
  if (end > MAX_PROGRAM_SPAN) {
    error = hex_text("the ELF's allocated sections reach 0x%08llx, too far for a run", end);
    return false;
  }
  // From 0, as the module's image is: a stray access to a small address then reads as in a module
  // placed low, and a program linked at 0 is the usual case anyway.
  if (!map_program_memory(emulator, 0, end, error)) return false;
  for (const ElfSection& section : sections) {
    if (!is_allocated(section)) continue;
    bool zeros = section.header.sh_type == SHT_NOBITS;
    if (!zeros) {
      std::optional<std::string_view> contents = section_contents(elf, section.header);
      if (!contents) {
        error = "the contents of section " + section.name + " lie outside the ELF file";
        return false;
      }
      if (!write_memory(emulator, section.header.sh_addr, contents->data(), contents->size())) {
        error = "cannot load section " + section.name;
        return false;
      }
    }
    placed.push_back({section.name, section.header.sh_addr, section.header.sh_size, section.header.sh_type});
  }
  return true;
}

ProgramRun run_module(std::string_view module, uint32_t load_address, WordsBelow below,
                      const CallSettings& settings) {
  ProgramRun run;
  Emulator emulator = open_emulator(settings.cpu, run.error);
  if (!emulator.engine) return run;
  if (!place_module(emulator, module, load_address, below, run.error)) return run;
  return run_placed(emulator, load_address, settings);
}

ProgramRun run_elf(const ElfImage& elf, const CallSettings& settings) {
  ProgramRun run;
  Emulator emulator = open_emulator(settings.cpu, run.error);
  if (!emulator.engine) return run;
  std::vector<PlacedSection> placed;
  if (!place_elf(emulator, elf, placed, run.error)) return run;
  return run_placed(emulator, elf_entry(elf), settings);
}
