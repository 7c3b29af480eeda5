#include "program_run.h"

#include <algorithm>
#include <cstdio>

#include "elf_sections.h"
#include "formatted.h"

namespace {

ProgramRun run_placed(Emulator& emulator, uint32_t start, const CallSettings& settings) {
  ProgramRun run;
  prepare_call(emulator, settings.r0, settings.r1);
  run.outcome = run_until(emulator, start, STOP_ADDRESS, settings.max_instructions);
  run.r0 = read_register(emulator, UC_ARM_REG_R0);
  return run;
}

// An emulator with the program placed in it by `place`.
template <typename Place>
StepResult<Emulator> placed_emulator(const CallSettings& settings, Place place) {
  StepResult<Emulator> emulator = open_emulator(settings.cpu, settings.stack_size);
  if (failed(emulator)) return emulator;
  if (StepResult<Done> placed = place(emulator.value); failed(placed)) return fault_of<Emulator>(placed);
  return emulator;
}

// Runs the program once; after a memory fault, runs it again from the start watching the block
// of the fault, to name the faulting instruction. The runs are deterministic, so the second one
// faults at the same place.
template <typename Place>
StepResult<ProgramRun> run_and_place_fault(const CallSettings& settings, uint32_t start, Place place) {
  StepResult<Emulator> emulator = placed_emulator(settings, place);
  if (failed(emulator)) return fault_of<ProgramRun>(emulator);
  ProgramRun run = run_placed(emulator.value, start, settings);
  if (run.outcome.stop != StopKind::fault || run.outcome.pc_exact) return {run, ""};

  StepResult<Emulator> again = placed_emulator(settings, place);
  if (failed(again) || !watch_block(again.value, run.outcome.fault_block_address, run.outcome.fault_block_size))
    return {run, ""};
  ProgramRun watched = run_placed(again.value, start, settings);
  if (watched.outcome.stop == StopKind::fault && watched.outcome.pc_exact &&
      watched.outcome.fault_address == run.outcome.fault_address)
    return {watched, ""};
  return {run, ""};
}

}  // namespace

std::string load_address_problem(uint32_t load_address) {
  if (load_address % 4 != 0 || load_address < 8)
    return formatted("load address 0x%08x is not word-aligned with room for two words below it",
                     load_address);
  return "";
}

StepResult<Done> place_module(Emulator& emulator, const ModuleFile& module, uint32_t load_address,
                              WordsBelow below) {
  if (std::string problem = load_address_problem(load_address); !problem.empty()) return fault<Done>(problem);
  // The file reaches the end of .bss, but memory is mapped at least that far whatever it says.
  const uint64_t size = module.bytes.size();
  uint64_t image = uint64_t(load_address) + MODULE_HEADER_SIZE;
  uint64_t end = std::max<uint64_t>(uint64_t(load_address) + size, image + module.header.bss_end);
  if (end - (load_address - 8) > MAX_PROGRAM_SPAN)
    return fault<Done>(formatted(".bss end 0x%08x lies too far past the module's end for a run", module.header.bss_end));
  if (StepResult<Done> mapped = map_program_memory(emulator, load_address - 8, end); failed(mapped)) return mapped;
  if (!write_memory(emulator, load_address, module.bytes.data(), size) ||
      !write_word(emulator, load_address - 8, below.at_minus_8) ||
      !write_word(emulator, load_address - 4, below.at_minus_4))
    return fault<Done>("cannot place the module in the emulator's memory");
  return {};
}

StepResult<std::vector<PlacedSection>> place_elf(Emulator& emulator, const ElfFile& elf) {
  using Placed = std::vector<PlacedSection>;
  uint64_t end = 0;
  for (const IndexedSection& section : elf.sections)
    if (is_allocated(section))
      end = std::max<uint64_t>(end, uint64_t(section.header.sh_addr) + section.header.sh_size);
  if (end == 0) return fault<Placed>("the ELF file has no allocated sections");
  if (end > MAX_PROGRAM_SPAN)
    return fault<Placed>(formatted("the ELF's allocated sections reach 0x%08llx, too far for a run",
                                   static_cast<unsigned long long>(end)));
  // From 0, as the module's image is: a stray access to a small address then reads as in a module
  // placed low, and a program linked at 0 is the usual case anyway.
  if (StepResult<Done> mapped = map_program_memory(emulator, 0, end); failed(mapped)) return fault_of<Placed>(mapped);
  Placed placed;
  for (const IndexedSection& section : elf.sections) {
    if (!is_allocated(section)) continue;
    if (section.header.sh_type != SHT_NOBITS) {
      std::optional<std::string_view> contents = section_contents(elf.image, section.header);
      if (!contents) return fault<Placed>("the contents of section " + section.name + " lie outside the ELF file");
      if (!write_memory(emulator, section.header.sh_addr, contents->data(), contents->size()))
        return fault<Placed>("cannot load section " + section.name);
    }
    placed.push_back({section.name, section.header.sh_addr, section.header.sh_size, section.header.sh_type});
  }
  return {std::move(placed), ""};
}

StepResult<ProgramRun> run_module(const ModuleFile& module, uint32_t load_address, WordsBelow below,
                                  const CallSettings& settings) {
  return run_and_place_fault(settings, load_address,
                             [&](Emulator& emulator) { return place_module(emulator, module, load_address, below); });
}

StepResult<ProgramRun> run_elf(const ElfFile& elf, const CallSettings& settings) {
  return run_and_place_fault(settings, elf.entry, [&](Emulator& emulator) {
    return fault_of<Done>(place_elf(emulator, elf));
  });
}
