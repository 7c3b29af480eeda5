#include "program_run.h"

#include <algorithm>
#include <cstdio>

#include "elf_sections.h"
#include "formatted.h"
#include "module_view.h"

namespace {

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
    return formatted("load address 0x%08x is not word-aligned with room for two words below it",
                     load_address);
  return "";
}

bool place_module(Emulator& emulator, std::string_view module, uint32_t load_address,
                  WordsBelow below, std::string& error) {
  if (std::string why = why_not_a_module(module); !why.empty()) {
    error = "the file is " + why;
    return false;
  }
  std::optional<ModuleHeader> header = read_module_header(module);
  error = load_address_problem(load_address);
  if (!error.empty()) return false;
  // The file reaches the end of .bss, but memory is mapped at least that far whatever it says.
  uint64_t image = uint64_t(load_address) + MODULE_HEADER_SIZE;
  uint64_t end = std::max<uint64_t>(uint64_t(load_address) + module.size(), image + header->bss_end);
  if (end - (load_address - 8) > MAX_PROGRAM_SPAN) {
    error = formatted(".bss end 0x%08x lies too far past the module's end for a run", header->bss_end);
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
  std::vector<IndexedSection> sections = read_sections(elf);
  uint64_t end = 0;
  for (const IndexedSection& section : sections)
    if (is_allocated(section))
      end = std::max<uint64_t>(end, uint64_t(section.header.sh_addr) + section.header.sh_size);
  if (end == 0) {
    error = "the ELF file has no allocated sections";
    return false;
  }
  if (end > MAX_PROGRAM_SPAN) {
    error = formatted("the ELF's allocated sections reach 0x%08llx, too far for a run",
                      static_cast<unsigned long long>(end));
    return false;
  }
  // From 0, as the module's image is: a stray access to a small address then reads as in a module
  // placed low, and a program linked at 0 is the usual case anyway.
  if (!map_program_memory(emulator, 0, end, error)) return false;
  for (const IndexedSection& section : sections) {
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

namespace {

// Runs the program once; after a memory fault, runs it again from the start watching the block
// of the fault, to name the faulting instruction. The runs are deterministic, so the second one
// faults at the same place.
// With coverage asked for, the first run notes its blocks; code_base is the run address of
// link address 0.
template <typename Place>
ProgramRun run_and_place_fault(const CallSettings& settings, uint32_t start, uint32_t code_base, Place place) {
  ProgramRun run;
  Emulator emulator = open_emulator(settings.cpu, run.error, settings.stack_size);
  if (!emulator.engine || !place(emulator, run.error)) return run;
  if (settings.coverage) watch_coverage(emulator, *settings.coverage, code_base);
  run = run_placed(emulator, start, settings);
  if (settings.coverage)
    run.blocks = ran_blocks(emulator, run.outcome.stop == StopKind::reached ? std::optional(run.outcome.pc)
                                                                              : std::nullopt);
  if (run.outcome.stop != StopKind::fault || run.outcome.pc_exact) return run;

  std::string error;
  Emulator again = open_emulator(settings.cpu, error, settings.stack_size);
  if (!again.engine || !place(again, error) ||
      !watch_block(again, run.outcome.fault_block_address, run.outcome.fault_block_size))
    return run;
  ProgramRun watched = run_placed(again, start, settings);
  if (watched.outcome.stop == StopKind::fault && watched.outcome.pc_exact &&
      watched.outcome.fault_address == run.outcome.fault_address) {
    watched.blocks = std::move(run.blocks);
    return watched;
  }
  return run;
}

}  // namespace

ProgramRun run_module(std::string_view module, uint32_t load_address, WordsBelow below,
                      const CallSettings& settings) {
  const uint32_t image_base = load_address + MODULE_HEADER_SIZE;
  return run_and_place_fault(settings, load_address, image_base, [&](Emulator& emulator, std::string& error) {
    return place_module(emulator, module, load_address, below, error);
  });
}

ProgramRun run_elf(const ElfImage& elf, const CallSettings& settings) {
  return run_and_place_fault(settings, elf_entry(elf), 0, [&](Emulator& emulator, std::string& error) {
    std::vector<PlacedSection> placed;
    return place_elf(emulator, elf, placed, error);
  });
}
