#include "program_run.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "elf_sections.h"
#include "formatted.h"
#include "little_endian.h"
#include "zelk_traps.h"

namespace {

// Where the program was entered and where its image starts, to count time from the entry point
// and to place the runtime's heap.
struct Entry {
  uint32_t start;       // where the run starts (bit 0: Thumb)
  uint32_t entry;       // the entry point, after a module's prologue
  uint32_t image_base;  // the address of link address 0
};

// An undefined instruction that ends the program on purpose: the runtime's exit and abort, or
// the compiler's own trap.
void classify_trap(Emulator& emulator, ProgramRun& run) {
  const RunOutcome& outcome = run.outcome;
  if (outcome.stop != StopKind::fault || outcome.fault != FaultKind::undefined_instruction) return;
  uint8_t b[4] = {0, 0, 0, 0};
  if (!read_memory(emulator, outcome.pc, b, outcome.thumb ? 2 : 4)) return;
  uint32_t word = load_le32(b);
  std::optional<uint32_t> immediate;
  if (outcome.thumb && (word & 0xFF00) == 0xDE00) immediate = word & 0xFF;                  // udf #imm8
  else if (!outcome.thumb && (word & 0xFFF000F0) == 0xE7F000F0)
    immediate = ((word >> 4) & 0xFFF0) | (word & 0xF);                                       // udf #imm16
  if (!immediate) return;
  if (*immediate == ZELK_TRAP_EXIT || *immediate == ZELK_TRAP_ABORT) {
    run.outcome.stop = StopKind::ended;
    run.end = *immediate == ZELK_TRAP_EXIT ? ProgramEnd{EndKind::exit, read_register(emulator, UC_ARM_REG_R0)}
                                           : ProgramEnd{EndKind::abort, 0};
  } else if (*immediate == (outcome.thumb ? 0xFFu : 0u)) {
    run.own_trap = true;
  }
}

// One run of the placed program, its semihosting calls served when settings name a host.
StepResult<ProgramRun> run_placed(Emulator& emulator, const Entry& entry, const CallSettings& settings) {
  ProgramRun run;
  SemihostingSession session;
  if (settings.host) {
    session = open_session(*settings.host, settings.show_output);
    if (!session.files.error.empty()) return fault<ProgramRun>(session.files.error);
    if (settings.host->heap_size != 0) {
      session.heap_base = entry.image_base + settings.host->heap_link_address;
      session.heap_limit = session.heap_base + settings.host->heap_size;
    }
    session.stack_base = STACK_TOP;
    session.stack_limit = stack_base(settings.stack_size);
    set_service_handler(
        emulator, [&session](uc_engine* uc, const ServiceCall& call) { return serve_semihosting(session, uc, call); },
        entry.entry);
  }
  prepare_call(emulator, settings.r0, settings.r1);
  run.outcome = run_until(emulator, entry.start, STOP_ADDRESS, settings.max_instructions);
  run.r0 = read_register(emulator, UC_ARM_REG_R0);
  classify_trap(emulator, run);
  if (settings.host) {
    set_service_handler(emulator, nullptr, 0);
    if (run.outcome.stop == StopKind::ended && session.end.kind != EndKind::none) run.end = session.end;
    run.refusal = session.refusal;
    FolderRead left = close_session(session);
    if (!settings.host->files.empty()) {
      run.files = std::move(left.tree);
      run.files_error = left.error;
    }
    run.out = std::move(session.out);
    run.err = std::move(session.err);
  }
  return {std::move(run), ""};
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
// faults at the same place. With coverage asked for, the first run notes its blocks.
template <typename Place>
StepResult<ProgramRun> run_and_place_fault(const CallSettings& settings, const Entry& entry, Place place) {
  StepResult<Emulator> emulator = placed_emulator(settings, place);
  if (failed(emulator)) return fault_of<ProgramRun>(emulator);
  if (settings.coverage) watch_coverage(emulator.value, *settings.coverage, entry.image_base);
  StepResult<ProgramRun> run = run_placed(emulator.value, entry, settings);
  if (settings.coverage && !failed(run)) {
    const RunOutcome& end = run.value.outcome;
    run.value.blocks = ran_blocks(emulator.value, end.stop == StopKind::reached ? std::optional(end.pc) : std::nullopt);
  }
  if (failed(run) || run.value.outcome.stop != StopKind::fault || run.value.outcome.pc_exact) return run;
  const RunOutcome& outcome = run.value.outcome;

  StepResult<Emulator> again = placed_emulator(settings, place);
  if (failed(again) || !watch_block(again.value, outcome.fault_block_address, outcome.fault_block_size))
    return run;
  // The same run again, its output shown once already.
  CallSettings quiet = settings;
  quiet.show_output = false;
  StepResult<ProgramRun> watched = run_placed(again.value, entry, quiet);
  if (!failed(watched) && watched.value.outcome.stop == StopKind::fault && watched.value.outcome.pc_exact &&
      watched.value.outcome.fault_address == outcome.fault_address) {
    watched.value.blocks = std::move(run.value.blocks);
    return watched;
  }
  return run;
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
  const uint32_t image_base = load_address + MODULE_HEADER_SIZE;
  Entry entry{load_address, image_base + module.header.entry_offset, image_base};
  return run_and_place_fault(settings, entry,
                             [&](Emulator& emulator) { return place_module(emulator, module, load_address, below); });
}

StepResult<ProgramRun> run_elf(const ElfFile& elf, const CallSettings& settings) {
  Entry entry{elf.entry, elf.entry, 0};
  return run_and_place_fault(settings, entry, [&](Emulator& emulator) {
    return fault_of<Done>(place_elf(emulator, elf));
  });
}
