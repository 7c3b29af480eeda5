#include "program_run.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "elf_sections.h"
#include "formatted.h"
#include "module_view.h"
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
  uint32_t word = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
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

ProgramRun run_placed(Emulator& emulator, const Entry& entry, const CallSettings& settings) {
  ProgramRun run;
  SemihostingSession session;
  if (settings.host) {
    session = open_session(*settings.host, settings.show_output);
    if (!session.files.error.empty()) {
      run.error = session.files.error;
      return run;
    }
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
template <typename Place>
ProgramRun run_and_place_fault(const CallSettings& settings, const Entry& entry, Place place) {
  ProgramRun run;
  Emulator emulator = open_emulator(settings.cpu, run.error, settings.stack_size);
  if (!emulator.engine || !place(emulator, run.error)) return run;
  run = run_placed(emulator, entry, settings);
  if (run.outcome.stop != StopKind::fault || run.outcome.pc_exact) return run;

  std::string error;
  Emulator again = open_emulator(settings.cpu, error, settings.stack_size);
  if (!again.engine || !place(again, error) ||
      !watch_block(again, run.outcome.fault_block_address, run.outcome.fault_block_size))
    return run;
  // The same run again, its output shown once already.
  CallSettings quiet = settings;
  quiet.show_output = false;
  ProgramRun watched = run_placed(again, entry, quiet);
  if (watched.outcome.stop == StopKind::fault && watched.outcome.pc_exact &&
      watched.outcome.fault_address == run.outcome.fault_address)
    return watched;
  return run;
}

}  // namespace

ProgramRun run_module(std::string_view module, uint32_t load_address, WordsBelow below,
                      const CallSettings& settings) {
  std::optional<ModuleHeader> header = read_module_header(module);
  const uint32_t image_base = load_address + MODULE_HEADER_SIZE;
  Entry entry{load_address, image_base + (header ? header->entry_offset : 0), image_base};
  return run_and_place_fault(settings, entry, [&](Emulator& emulator, std::string& error) {
    return place_module(emulator, module, load_address, below, error);
  });
}

ProgramRun run_elf(const ElfImage& elf, const CallSettings& settings) {
  Entry entry{elf_entry(elf), elf_entry(elf), 0};
  return run_and_place_fault(settings, entry, [&](Emulator& emulator, std::string& error) {
    std::vector<PlacedSection> placed;
    return place_elf(emulator, elf, placed, error);
  });
}
