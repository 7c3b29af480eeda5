#include "program_run.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "elf_sections.h"
#include "formatted.h"
#include "little_endian.h"

namespace {

// The host's session for a run, its service handler on the emulator.
StepResult<Done> open_host(PreparedRun& run) {
  const CallSettings& settings = run.settings;
  if (!settings.host) return {};
  run.session = std::make_unique<SemihostingSession>(open_session(*settings.host, settings.show_output));
  SemihostingSession& session = *run.session;
  if (!session.files.error.empty()) return fault<Done>(session.files.error);
  if (settings.host->heap_size != 0) {
    session.heap_base = run.entry.image_base + settings.host->heap_link_address;
    session.heap_limit = session.heap_base + settings.host->heap_size;
  }
  session.stack_base = STACK_TOP;
  session.stack_limit = stack_base(settings.stack_size);
  set_service_handler(
      run.emulator,
      [&session](const RunCpu& cpu, const ServiceCall& call) {
        return ServiceAnswer{serve_semihosting(session, cpu, call), session.end};
      },
      run.entry.entry);
  return {};
}

// The program placed by `place` in a fresh emulator, its call prepared, its host and observers
// set up.
template <typename Place>
StepResult<PreparedRun> prepare_run(const CallSettings& settings, const Entry& entry, Place place) {
  StepResult<PreparedRun> prepared;
  PreparedRun& run = prepared.value;
  run.entry = entry;
  run.settings = settings;
  StepResult<Emulator> emulator = open_emulator(settings.cpu, settings.stack_size);
  if (failed(emulator)) return fault_of<PreparedRun>(emulator);
  run.emulator = std::move(emulator.value);
  if (StepResult<Done> placed = place(run.emulator); failed(placed)) return fault_of<PreparedRun>(placed);
  if (settings.stack_paint) {
    const uint32_t base = stack_base(settings.stack_size);
    const std::vector<uint32_t> paint = stack_paint_words(*settings.stack_paint, settings.stack_size / 4);
    std::vector<unsigned char> bytes(paint.size() * 4);
    for (size_t i = 0; i < paint.size(); ++i) store_le32(bytes.data() + 4 * i, paint[i]);
    if (!write_memory(run.emulator, base, bytes.data(), bytes.size()))
      return fault<PreparedRun>("cannot paint the emulator's stack");
  }
  if (StepResult<Done> host = open_host(run); failed(host)) return fault_of<PreparedRun>(host);
  if (StepResult<Done> watched = set_observers(run.emulator, settings.observers); failed(watched))
    return fault_of<PreparedRun>(watched);
  prepare_call(run.emulator, settings.r0, settings.r1);
  write_register(run.emulator, UC_ARM_REG_PC, entry.start);
  start_observers(run.emulator);
  return prepared;
}

// One whole run of the prepared program.
ProgramRun run_whole(PreparedRun& run) {
  return finish_run(run, go_on(run, run.entry.start, run.settings.max_instructions));
}

// The run again, its output shown once already, with the observers that can come again asking
// for exact pcs, to place what one of them found in a block; the rerun's account, with its
// observers' lines, replaces the first when it ends the same way.
template <typename Place>
StepResult<ProgramRun> run_with_exact_pcs(const CallSettings& settings, const Entry& entry, Place place,
                                          StepResult<ProgramRun> first) {
  CallSettings exact = settings;
  exact.show_output = false;
  exact.observers.clear();
  for (const RunObserver& observer : settings.observers)
    if (observer.again) exact.observers.push_back(observer.again());
  StepResult<PreparedRun> again = prepare_run(exact, entry, place);
  if (failed(again)) return first;
  // The rerun, whose observers saw every pc, is the run's account, also where it went past what
  // the first run's observer could only suspect in a block.
  ProgramRun placed = run_whole(again.value);
  if (placed.outcome.stop == StopKind::fault && !placed.outcome.pc_exact) return first;
  return {std::move(placed), ""};
}

// Runs the program once; after a memory fault, runs it again from the start watching the block
// of the fault, to name the faulting instruction. The runs are deterministic, so the second one
// faults at the same place. Only the first run has the observers.
template <typename Place>
StepResult<ProgramRun> run_and_place_fault(const CallSettings& settings, const Entry& entry, Place place) {
  StepResult<PreparedRun> prepared = prepare_run(settings, entry, place);
  if (failed(prepared)) return fault_of<ProgramRun>(prepared);
  StepResult<ProgramRun> run{run_whole(prepared.value), ""};
  if (run.value.outcome.stop != StopKind::fault || run.value.outcome.pc_exact) return run;
  const RunOutcome& outcome = run.value.outcome;
  if (outcome.fault == FaultKind::observer) return run_with_exact_pcs(settings, entry, place, std::move(run));

  // The same run again, its output shown once already.
  CallSettings quiet = settings;
  quiet.show_output = false;
  quiet.observers.clear();
  StepResult<PreparedRun> again = prepare_run(quiet, entry, place);
  if (failed(again) || !watch_block(again.value.emulator, outcome.fault_block_address, outcome.fault_block_size))
    return run;
  ProgramRun watched = run_whole(again.value);
  if (watched.outcome.stop == StopKind::fault && watched.outcome.pc_exact &&
      watched.outcome.fault_address == outcome.fault_address) {
    watched.observer_lines = std::move(run.value.observer_lines);
    return {std::move(watched), ""};
  }
  return run;
}

}  // namespace

std::vector<uint32_t> stack_paint_words(uint32_t seed, uint32_t words) {
  // xorshift32 from a state that is never 0.
  uint32_t state = seed * 2654435761u ^ 0xA5A5A5A5u;
  if (state == 0) state = 1;
  std::vector<uint32_t> paint(words);
  for (uint32_t& word : paint) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    word = state;
  }
  return paint;
}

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

Entry module_entry(const ModuleFile& module, uint32_t load_address) {
  const uint32_t image_base = load_address + MODULE_HEADER_SIZE;
  return {load_address, image_base + module.header.entry_offset, image_base};
}

StepResult<PreparedRun> prepare_module_run(const ModuleFile& module, uint32_t load_address, WordsBelow below,
                                           const CallSettings& settings) {
  return prepare_run(settings, module_entry(module, load_address),
                     [&](Emulator& emulator) { return place_module(emulator, module, load_address, below); });
}

RunOutcome go_on(PreparedRun& run, uint32_t start, uint64_t max_instructions) {
  return run_until(run.emulator, start, STOP_ADDRESS, max_instructions);
}

ProgramRun account_so_far(PreparedRun& run, const RunOutcome& outcome) {
  ProgramRun account;
  account.outcome = outcome;
  account.r0 = read_register(run.emulator, UC_ARM_REG_R0);
  account.observer_lines = end_observers(run.emulator, outcome);
  if (run.session) {
    account.refusal = run.session->refusal;
    account.out = run.session->out;
    account.err = run.session->err;
  }
  return account;
}

ProgramRun finish_run(PreparedRun& run, const RunOutcome& outcome) {
  ProgramRun account = account_so_far(run, outcome);
  if (!run.session) return account;
  set_service_handler(run.emulator, nullptr, 0);
  FolderRead left = close_session(*run.session);
  if (!run.settings.host->files.empty()) {
    account.files = std::move(left.tree);
    account.files_error = left.error;
  }
  account.out = std::move(run.session->out);
  account.err = std::move(run.session->err);
  return account;
}

StepResult<ProgramRun> run_module(const ModuleFile& module, uint32_t load_address, WordsBelow below,
                                  const CallSettings& settings) {
  return run_and_place_fault(settings, module_entry(module, load_address),
                             [&](Emulator& emulator) { return place_module(emulator, module, load_address, below); });
}

StepResult<ProgramRun> run_elf(const ElfFile& elf, const CallSettings& settings) {
  Entry entry{elf.entry, elf.entry, 0};
  return run_and_place_fault(settings, entry, [&](Emulator& emulator) {
    return fault_of<Done>(place_elf(emulator, elf));
  });
}
