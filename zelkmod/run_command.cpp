#include "run_command.h"

#include <algorithm>
#include <cinttypes>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "build_attributes.h"
#include "elf_sections.h"
#include "elf_symbols.h"
#include "formatted.h"
#include "coverage_observer.h"
#include "callgrind_file.h"
#include "profile_observer.h"
#include "profile_summary.h"
#include "exit_status.h"
#include "gdb_session.h"
#include "memcheck_observer.h"
#include "module_commands.h"
#include "run_coverage.h"
#include "run_differences.h"
#include "run_expectation.h"
#include "source_path.h"
#include "symbol_table.h"

namespace {

// Where the module lies in the emulator's memory, to tell addresses apart.
struct Placement {
  uint32_t load_address;
  uint32_t image_base;
  uint32_t image_size;
};

// A module placed at load_address.
Placement module_placement(const ModuleFile& module, uint32_t load_address) {
  return {load_address, load_address + MODULE_HEADER_SIZE, static_cast<uint32_t>(module_image(module).size())};
}

const char* exception_name(uint32_t number) {
  switch (number) {
    case 2: return " (svc)";
    case 3: return " (prefetch abort)";
    case 4: return " (data abort)";
    case 5: return " (interrupt)";
    case 7: return " (bkpt)";
    default: return "";
  }
}

// The image offset of a run-time address inside the loaded image.
std::optional<uint32_t> image_offset(const Placement* placement, uint32_t address) {
  if (!placement || address < placement->image_base ||
      address - placement->image_base >= placement->image_size)
    return std::nullopt;
  return address - placement->image_base;
}

bool is_data_fault(const RunOutcome& outcome) {
  return outcome.has_fault_address && outcome.fault != FaultKind::fetch_unmapped &&
         outcome.fault != FaultKind::fetch_protected;
}

std::string where(const Placement* placement, uint32_t address) {
  if (std::optional<uint32_t> offset = image_offset(placement, address))
    return " (image offset " + hex32(*offset) + ")";
  if (placement && address >= placement->load_address && address < placement->image_base)
    return " (prologue word " + std::to_string((address - placement->load_address) / 4) + ")";
  return "";
}

// What names the places of a run: the ELF's symbols, and the address ranges of its allocated
// sections, outside which an address belongs to no symbol however close the last one lies.
struct ElfNames {
  std::vector<ElfSymbol> symbols;
  std::vector<std::pair<uint64_t, uint64_t>> sections;  // [start, end)
  std::string file;
};

ElfNames read_elf_names(const ElfFile& elf, const std::string& file) {
  ElfNames names;
  names.symbols = elf_symbols(elf);
  for (const IndexedSection& section : elf.sections)
    if (is_allocated(section))
      names.sections.push_back({section.header.sh_addr, uint64_t(section.header.sh_addr) + section.header.sh_size});
  names.file = file;
  return names;
}

// The symbol of the ELF at or before a link address, as a line of the diagnosis.
void name_symbol(const char* what, const ElfNames* names, std::optional<uint32_t> link_address, FILE* out) {
  if (!names || !link_address) return;
  bool in_section = false;
  for (const auto& [start, end] : names->sections)
    in_section = in_section || (*link_address >= start && *link_address < end);
  if (!in_section) return;
  std::string symbol = symbol_at_or_before(names->symbols, *link_address);
  if (!symbol.empty())
    std::fprintf(out, "  %s is in %s of %s\n", what, symbol.c_str(), names->file.c_str());
}

// How a run's addresses read: the module's placement (null for the ELF itself, whose addresses
// are link addresses already) and the ELF's names, when there is an ELF.
struct RunPlaces {
  const Placement* placement;
  const ElfNames* names;
};

// The link address of a run-time address: an image offset for the module.
std::optional<uint32_t> link_address(const RunPlaces& places, uint32_t address) {
  if (!places.placement) return address;
  if (std::optional<uint32_t> offset = image_offset(places.placement, address)) return offset;
  if (address < places.placement->image_size) return address;
  return std::nullopt;
}

// The first line of a fault's diagnosis: what went wrong, where and after how much.
void report_fault_line(const std::string& label, const RunOutcome& outcome, const RunPlaces& places,
                       const std::string& pc, const std::string& count, FILE* out) {
  std::string kind = outcome.fault == FaultKind::exception
                         ? formatted("%s %" PRIu32 "%s", fault_kind_text(outcome.fault),
                                     outcome.exception_number, exception_name(outcome.exception_number))
                     : outcome.fault == FaultKind::observer ? outcome.message
                                                            : std::string(fault_kind_text(outcome.fault));
  if (is_data_fault(outcome))
    std::fprintf(out, "%s: %s at %s, pc %s, after %s\n", label.c_str(), kind.c_str(),
                 (hex32(outcome.fault_address) + where(places.placement, outcome.fault_address)).c_str(), pc.c_str(),
                 count.c_str());
  else
    std::fprintf(out, "%s: %s at pc %s, after %s\n", label.c_str(), kind.c_str(), pc.c_str(), count.c_str());
}

// What zelkmod knows of the core's fitness for a run that did not finish: whether the same run
// returned on the ARMv7-A core, and whether the core was only the default, chosen by neither
// --cpu nor an ELF's build attributes.
struct CoreDoubt {
  bool armv7_returns = false;
  bool default_core = false;
};

// The default core, a guess, may be the cause of any fault: code built for ARMv7-A reads as other
// instructions on the ARMv5TE core and goes astray anywhere.
void report_default_core(const CallSettings& settings, const CoreDoubt& doubt, FILE* out) {
  if (doubt.default_core && settings.cpu == CpuModel::armv5te)
    std::fprintf(out, "  the core is ARMv5TE, the default without --cpu or an ELF to compare: code built for "
                      "ARMv7-A runs with --cpu armv7-a\n");
}

// What the fault suggests: an address never relocated, a stack too small, a core too old.
void report_fault_hints(const RunOutcome& outcome, const Placement* placement, const CallSettings& settings,
                        const CoreDoubt& doubt, FILE* out) {
  // The memory checks' errors say what the address is.
  if (outcome.fault != FaultKind::observer && outcome.has_fault_address && placement &&
      outcome.fault_address < placement->image_size &&
      !image_offset(placement, outcome.fault_address))
    std::fprintf(out,
                 "  %s lies below the image size %s: it looks like an absolute address that was never "
                 "relocated\n",
                 hex32(outcome.fault_address).c_str(), hex32(placement->image_size).c_str());
  if (is_data_fault(outcome) && is_just_below_stack(outcome.fault_address, settings.stack_size))
    std::fprintf(out,
                 "  %s lies just below the stack (%s-%s, %" PRIu32 " KiB): the program ran out of stack; give it "
                 "more with --stack BYTES\n",
                 hex32(outcome.fault_address).c_str(), hex32(stack_base(settings.stack_size)).c_str(),
                 hex32(STACK_TOP).c_str(), settings.stack_size / 1024);
  if (settings.cpu == CpuModel::armv5te &&
      (outcome.fault == FaultKind::undefined_instruction || doubt.armv7_returns))
    std::fprintf(out, "  the core is ARMv5TE; code built for ARMv7-A runs with --cpu armv7-a\n");
  else
    report_default_core(settings, doubt, out);
}

// One line for a run that returned or ended itself; a diagnosis for one that did not.
void report_ending(const std::string& label, const ProgramRun& run, const RunPlaces& places,
                   const CallSettings& settings, const CoreDoubt& doubt, FILE* out) {
  const RunOutcome& outcome = run.outcome;
  std::string count = std::to_string(outcome.instructions) + " instructions";
  std::string pc = hex32(outcome.pc) + where(places.placement, outcome.pc);
  if (outcome.stop == StopKind::fault && outcome.own_trap) {
    // udf planted by the compiler: __builtin_trap(), or undefined behaviour it proved.
    std::fprintf(out,
                 "%s: the program's own trap (udf: __builtin_trap() or undefined behaviour the compiler found) "
                 "at pc %s, after %s\n",
                 label.c_str(), pc.c_str(), count.c_str());
    name_symbol("pc", places.names, link_address(places, outcome.pc), out);
    return;
  }
  switch (outcome.stop) {
    case StopKind::paused:  // only gdb pauses a run, and it reports none of its pauses
    case StopKind::reached:
      std::fprintf(out, "%s: %s, %s\n", label.c_str(), r0_text(run.r0).c_str(), count.c_str());
      return;
    case StopKind::ended:
      std::fprintf(out, "%s: %s, %s\n", label.c_str(), program_end_text(outcome.end).c_str(), count.c_str());
      return;
    case StopKind::instruction_limit:
      std::fprintf(out, "%s: stopped at the instruction limit after %s, pc %s; raise it with --max-instructions\n",
                   label.c_str(), count.c_str(), pc.c_str());
      break;
    case StopKind::halted:
      std::fprintf(out, "%s: halted at pc %s, waiting for an interrupt that never comes, after %s\n",
                   label.c_str(), pc.c_str(), count.c_str());
      break;
    case StopKind::fault:
      report_fault_line(label, outcome, places, pc, count, out);
      if (!run.refusal.empty()) std::fprintf(out, "  %s\n", run.refusal.c_str());
      report_fault_hints(outcome, places.placement, settings, doubt, out);
      break;
  }
  name_symbol("pc", places.names, link_address(places, outcome.pc), out);
  if (outcome.stop == StopKind::fault && outcome.has_fault_address && outcome.fault_address != outcome.pc)
    name_symbol("the address", places.names, link_address(places, outcome.fault_address), out);
}

// The run's account, then the lines its observers add.
void report_run(const std::string& label, const StepResult<ProgramRun>& run, const RunPlaces& places,
                const CallSettings& settings, const CoreDoubt& doubt, FILE* out) {
  if (failed(run)) {
    std::fprintf(out, "%s: not run: %s\n", label.c_str(), run.fault.c_str());
    return;
  }
  report_ending(label, run.value, places, settings, doubt, out);
  for (const std::string& line : run.value.observer_lines) std::fprintf(out, "  %s\n", line.c_str());
}

bool returned(const StepResult<ProgramRun>& run) {
  return !failed(run) && run.value.outcome.stop == StopKind::reached;
}

// Whether a run that faulted on the ARMv5TE core returns on the ARMv7-A one: Thumb-2 code, which
// the older core reads as other instructions, faults anywhere rather than at an undefined one.
template <typename Run>
bool returns_on_armv7a(const StepResult<ProgramRun>& run, const CallSettings& settings, Run run_again) {
  if (settings.cpu != CpuModel::armv5te || failed(run) || run.value.outcome.stop != StopKind::fault ||
      run.value.outcome.fault == FaultKind::undefined_instruction || run.value.outcome.fault == FaultKind::observer)
    return false;
  CallSettings armv7a = settings;
  armv7a.cpu = CpuModel::armv7a;
  armv7a.show_output = false;
  return returned(run_again(armv7a));
}

// The ELF to compare with, and the core its build attributes ask for when --cpu chose none.
struct Comparison {
  ElfFile elf;
  ElfNames names;
  std::string core_note;  // the line that says the build attributes chose the core, if they did
};

StepResult<Comparison> load_comparison(const RunSettings& settings, CallSettings& call) {
  StepResult<ElfFile> elf = load_usable_elf(settings.compare_elf);
  if (failed(elf)) return fault_of<Comparison>(elf);
  Comparison comparison{std::move(elf.value), {}, ""};
  // Without --cpu, code built for a later architecture runs on the core that has its instructions.
  std::optional<uint32_t> arch = comparison.elf.cpu_arch;
  if (!settings.cpu_given && arch && core_for_cpu_arch(*arch) != call.cpu) {
    call.cpu = core_for_cpu_arch(*arch);
    comparison.core_note = formatted("core ARMv7-A, as the build attributes of %s ask (%s); --cpu chooses another\n",
                                     settings.compare_elf.c_str(), cpu_arch_name(*arch));
  }
  comparison.names = read_elf_names(comparison.elf, settings.compare_elf);
  return {std::move(comparison), ""};
}

// A run that returned or ended itself (exit, abort), to be compared with the others.
bool finished(const StepResult<ProgramRun>& run) {
  return !failed(run) &&
         (run.value.outcome.stop == StopKind::reached || run.value.outcome.stop == StopKind::ended);
}

bool same_ending(const ProgramRun& a, const ProgramRun& b) {
  if (a.outcome.stop != b.outcome.stop) return false;
  return a.outcome.stop == StopKind::reached ? a.r0 == b.r0 : a.outcome.end == b.outcome.end;
}

std::string ending_text(const ProgramRun& run) {
  return run.outcome.stop == StopKind::reached ? r0_text(run.r0) : program_end_text(run.outcome.end);
}

// abort() and the other stops than exit fail the invocation, as faults do, however alike the runs
// end.
bool failed_on_purpose(const ProgramRun& run) {
  return run.outcome.stop == StopKind::ended && run.outcome.end.kind != EndKind::exit;
}

// Prints each way a run's output and files differ from the first run's; false when they do.
bool same_as_first(const std::string& label, const std::optional<ProgramRun>& first,
                   const StepResult<ProgramRun>& run, FILE* out) {
  if (!first || failed(run)) return true;
  std::vector<std::string> differences = run_differences(*first, run.value);
  for (const std::string& difference : differences) std::fprintf(out, "%s: %s\n", label.c_str(), difference.c_str());
  if (!run.value.files_error.empty()) std::fprintf(out, "%s: %s\n", label.c_str(), run.value.files_error.c_str());
  return differences.empty() && run.value.files_error.empty();
}

// The module's runs: each that returned or ended itself, in load-address order, and the first
// run, whose output passed through and whose files are written back.
struct ModuleRuns {
  std::vector<ProgramRun> finished;
  std::optional<ProgramRun> first;
  bool all_finished = true;
  bool agreed = true;    // every finished run ended as the first finished one
  bool all_same = true;  // in output and files
};

// The memory checks of every run: what they read of the ELF (nothing without one), and each run's
// watch, by its label, to name a read of stack it never wrote when runs disagree.
struct MemoryChecks {
  bool on = false;
  std::shared_ptr<const MemcheckSources> sources;
  struct Checked {
    std::string label;
    MemcheckPlace place;
    std::shared_ptr<MemcheckWatch> watch;
    // The run again, quietly, with the checks at exact pcs (their watch started anew).
    std::function<void()> again;
  };
  std::vector<Checked> runs;
};

// The checks join a run: its stack painted with the seed, its observer first. run_again runs the
// run with the settings it is given, to place a read of never-written stack.
template <typename Run>
void check_memory(MemoryChecks& checks, const std::string& label, const MemcheckPlace& place, uint32_t paint,
                  CallSettings& call, Run run_again) {
  if (!checks.on) return;
  auto watch = std::make_shared<MemcheckWatch>();
  call.stack_paint = paint;
  call.observers.insert(call.observers.begin(), memcheck_observer(checks.sources, place, watch));
  CallSettings quiet = call;
  quiet.show_output = false;
  checks.runs.push_back({label, place, watch, [quiet, observer = call.observers.front(), run_again] {
                           CallSettings exact = quiet;
                           exact.observers = {observer.again()};
                           run_again(exact);
                         }});
}

MemcheckPlace module_memcheck_place(const ModuleFile& module, uint32_t load_address, const CallSettings& call) {
  const Entry entry = module_entry(module, load_address);
  const uint32_t image_size = std::max<uint32_t>(static_cast<uint32_t>(module_image(module).size()), module.header.bss_end);
  return {call.cpu, entry.image_base, image_size, load_address, entry.entry & ~1u, call.stack_size};
}

// The observers attach to the first load address's run; the memory checks to every run.
ModuleRuns run_at_every_address(const ModuleFile& module, const RunSettings& settings, const CallSettings& call,
                                const ElfNames* names, const std::vector<RunObserver>& observers,
                                MemoryChecks& checks, FILE* out) {
  ModuleRuns runs;
  std::optional<bool> armv7_returns;  // asked once, at the first run that faults
  for (uint32_t load_address : settings.load_addresses) {
    auto run_at = [&](const CallSettings& on) { return run_module(module, load_address, settings.below, on); };
    CallSettings this_call = call;
    this_call.show_output = !runs.first;  // the first run's output passes through; the others are compared
    if (load_address == settings.load_addresses.front()) this_call.observers = observers;
    const std::string label = "load " + hex32(load_address);
    check_memory(checks, label, module_memcheck_place(module, load_address, call), load_address, this_call,
                 [&module, load_address, below = settings.below](const CallSettings& on) {
                   return run_module(module, load_address, below, on);
                 });
    StepResult<ProgramRun> run = run_at(this_call);
    if (!armv7_returns && !failed(run) && run.value.outcome.stop == StopKind::fault)
      armv7_returns = returns_on_armv7a(run, call, run_at);
    const Placement placement = module_placement(module, load_address);
    const CoreDoubt doubt{armv7_returns.value_or(false), !names && !settings.cpu_given};
    report_run(label, run, {&placement, names}, call, doubt, out);
    runs.all_same = same_as_first(label, runs.first, run, out) && runs.all_same;
    if (finished(run)) runs.finished.push_back(run.value);
    else runs.all_finished = false;
    if (!runs.first && !failed(run)) runs.first = std::move(run.value);
  }
  for (const ProgramRun& run : runs.finished) runs.agreed = runs.agreed && same_ending(run, runs.finished[0]);
  return runs;
}

void report_agreement(const ModuleRuns& runs, size_t run_count, FILE* out) {
  if (run_count <= 1) return;
  bool all_returned = std::all_of(runs.finished.begin(), runs.finished.end(),
                                  [](const ProgramRun& run) { return run.outcome.stop == StopKind::reached; });
  if (!runs.all_finished)
    std::fprintf(out, "%zu of %zu runs did not return\n", run_count - runs.finished.size(), run_count);
  else if (runs.agreed && all_returned)
    std::fprintf(out, "every run returned %s\n", r0_text(runs.finished[0].r0).c_str());
  else if (runs.agreed)
    std::fprintf(out, "every run ended with %s\n", program_end_text(runs.finished[0].outcome.end).c_str());
  else if (all_returned)
    std::fprintf(out, "the runs returned different values of r0\n");
  else
    std::fprintf(out, "the runs ended differently\n");
}

// The ELF's run, and whether the module's runs ended as it did, with the same output and files.
struct ElfRun {
  StepResult<ProgramRun> run;
  bool matched = false;
};

// Where the ELF lies for the memory checks: at its link addresses, from 0 as a module's image.
MemcheckPlace elf_memcheck_place(const ElfFile& elf, const CallSettings& call) {
  uint64_t end = 0;
  for (const IndexedSection& section : elf.sections)
    if (is_allocated(section)) end = std::max<uint64_t>(end, uint64_t(section.header.sh_addr) + section.header.sh_size);
  return {call.cpu, 0, static_cast<uint32_t>(std::min<uint64_t>(end, UINT32_MAX)), 0, elf.entry & ~1u, call.stack_size};
}

// Runs the ELF at its link address; whether the module's runs returned what it returned.
ElfRun run_and_match_elf(const Comparison& comparison, const ModuleRuns& runs, const CallSettings& call,
                         MemoryChecks& checks, FILE* out) {
  const std::string label = "ELF at its link address";
  CallSettings checked = call;
  auto run_elf_on = [&](const CallSettings& on) { return run_elf(comparison.elf, on); };
  check_memory(checks, label, elf_memcheck_place(comparison.elf, call), ELF_PAINT_SEED, checked,
               [&elf = comparison.elf](const CallSettings& on) { return run_elf(elf, on); });
  ElfRun elf{run_elf_on(checked), false};
  const StepResult<ProgramRun>& run = elf.run;
  report_run(label, run, {nullptr, &comparison.names}, call, {returns_on_armv7a(run, call, run_elf_on), false}, out);
  bool same = same_as_first(label, runs.first, run, out);
  if (!finished(run)) return elf;
  elf.matched = same;
  if (runs.finished.empty()) return elf;
  const ProgramRun& module_run = runs.finished[0];
  const bool both_returned =
      module_run.outcome.stop == StopKind::reached && run.value.outcome.stop == StopKind::reached;
  if (runs.agreed && same_ending(module_run, run.value)) {
    if (both_returned) std::fprintf(out, "the module returned what the ELF returned\n");
    else std::fprintf(out, "the module ended as the ELF did, with %s\n", ending_text(run.value).c_str());
    return elf;
  }
  elf.matched = false;
  for (const ProgramRun& each : runs.finished)
    if (!same_ending(each, run.value)) {
      if (each.outcome.stop == StopKind::reached && run.value.outcome.stop == StopKind::reached)
        std::fprintf(out, "the module's r0 differs from the ELF's: 0x%08" PRIx32 " against 0x%08" PRIx32 "\n",
                     each.r0, run.value.r0);
      else
        std::fprintf(out, "the module ended with %s, the ELF with %s\n", ending_text(each).c_str(),
                     ending_text(run.value).c_str());
      break;
    }
  return elf;
}


// The runtime's heap, when the ELF's symbols name it.
void find_heap(const ElfFile& elf, HostSettings& host) {
  for (const SymbolRecord& symbol : elf.symbols.symbols)
    if (symbol.name == "zelk_heap" && in_a_section(symbol)) {
      host.heap_link_address = symbol.value;
      host.heap_size = symbol.size;
    }
}

// Whether every run ended with exit(status), as --expect-exit asks.
bool ended_as_expected(const ModuleRuns& runs, const std::optional<ElfRun>& elf, uint32_t status, FILE* out) {
  ProgramRun wanted;
  wanted.outcome.stop = StopKind::ended;
  wanted.outcome.end = {EndKind::exit, status};
  bool every = runs.all_finished && !runs.finished.empty();
  for (const ProgramRun& run : runs.finished) every = every && same_ending(run, wanted);
  if (elf) every = every && finished(elf->run) && same_ending(elf->run.value, wanted);
  if (!every)
    std::fprintf(out, "not every run ended with %s, as --expect-exit asks\n", program_end_text(wanted.outcome.end).c_str());
  return every;
}

// The host of every run: --files, --time (the time of the invocation by default), --cmdline,
// standard input, and zelkmod's own streams for the first run's output.
HostSettings host_settings(const RunSettings& settings, KeptInput* input, FILE* out, FILE* err) {
  HostSettings host;
  host.files = settings.files;
  host.time = settings.time ? *settings.time : static_cast<uint64_t>(std::time(nullptr));
  host.cmdline = settings.cmdline;
  host.input = input;
  host.out = out;
  host.err = err;
  return host;
}

// The --files folder as it is before the runs, to write the first run's result back over it.
StepResult<FolderRead> read_files_folder(const std::string& folder) {
  if (folder.empty()) return {};
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return fault<FolderRead>("--files: \"" + folder + "\" is not a folder");
  FolderRead original = read_folder(folder);
  if (!original.error.empty()) return fault<FolderRead>(original.error);
  return {std::move(original), ""};
}

struct CloseFile {
  void operator()(FILE* file) const { std::fclose(file); }
};

// Coverage of the first load address's run: what the ELF's line tables and code say, and the
// observer's watch of the run.
struct CoverageRun {
  CoverageSources sources;
  std::shared_ptr<CoverageWatch> watch;
};

StepResult<CoverageRun> prepare_coverage(const RunSettings& settings, const ElfFile& elf) {
  StepResult<CoverageSources> sources = read_coverage_sources(settings.compare_elf, elf);
  if (failed(sources)) return fault_of<CoverageRun>(sources);
  StepResult<CoverageRun> coverage{{std::move(sources.value), std::make_shared<CoverageWatch>()}, ""};
  coverage.value.watch->functions = coverage.value.sources.functions;
  coverage.value.watch->code_base = settings.load_addresses.front() + MODULE_HEADER_SIZE;
  return coverage;
}

StepResult<Done> write_coverage(const RunSettings& settings, const CoverageSources& coverage,
                                const std::vector<RanBlock>& blocks, FILE* out, FILE* err);
StepResult<MemoryChecks> memory_checks(const RunSettings& settings, const ElfFile* elf);

// The one run of --gdb, reported as any other run. --compare's ELF chooses the core and names the
// places; it is not run.
int run_with_gdb(const ModuleFile& module, const RunSettings& settings, FILE* out, FILE* err) {
  const uint32_t load_address = settings.load_addresses[0];
  // The program's semihosting calls are served as in a run without gdb, its output shown as it comes.
  KeptInput input{stdin, false, ""};
  HostSettings host = host_settings(settings, &input, out, err);
  CallSettings call = settings.call;
  call.host = &host;
  call.show_output = true;
  const bool compare = !settings.compare_elf.empty();
  StepResult<Comparison> comparison;
  if (compare && failed(comparison = load_comparison(settings, call))) return refused(comparison.fault, err);
  if (compare) find_heap(comparison.value.elf, host);
  StepResult<CoverageRun> coverage;
  const bool with_coverage = !settings.coverage_file.empty();
  if (with_coverage && failed(coverage = prepare_coverage(settings, comparison.value.elf)))
    return refused(coverage.fault, err);
  if (with_coverage) call.observers.push_back(coverage_observer(coverage.value.watch));
  StepResult<MemoryChecks> checks = memory_checks(settings, compare ? &comparison.value.elf : nullptr);
  if (failed(checks)) return refused(checks.fault, err);
  check_memory(checks.value, "load " + hex32(load_address), module_memcheck_place(module, load_address, call),
               load_address, call, [](const CallSettings&) {});

  const Placement placement = module_placement(module, load_address);
  const CoreDoubt doubt{false, !compare && !settings.cpu_given};
  // The session's account comes after the line that gdb waits, and says the core first.
  auto report = [&](const StepResult<ProgramRun>& run) {
    if (compare) std::fputs(comparison.value.core_note.c_str(), out);
    report_run("load " + hex32(load_address), run, {&placement, compare ? &comparison.value.names : nullptr}, call,
               doubt, out);
    std::fflush(out);
  };
  GdbRunEnd end = run_under_gdb({module, load_address, settings.below, call}, *settings.gdb_port, report, out, err);
  if (with_coverage) {
    StepResult<Done> added = write_coverage(settings, coverage.value.sources, ran_blocks(*coverage.value.watch), out, err);
    if (failed(added)) return refused(added.fault, err);
  }
  return end == GdbRunEnd::fine ? EXIT_FINE : EXIT_TROUBLE;
}

// Adds the first run's coverage to the tracefile and says so.
StepResult<Done> write_coverage(const RunSettings& settings, const CoverageSources& coverage,
                                const std::vector<RanBlock>& blocks, FILE* out, FILE* err) {
  std::error_code error;
  std::string cwd = std::filesystem::current_path(error).string();
  if (error) return fault<Done>("cannot tell the current directory: " + error.message());
  std::string test_name = tracefile_test_name(settings.test_name);
  if (test_name != settings.test_name)
    std::fprintf(err, "zelkmod: characters other than letters, digits and '_' in the test name are written as '_'\n");
  CoverageScope scope{absolute_source_path(settings.source_root.empty() ? "." : settings.source_root, cwd),
                      test_name};
  const uint32_t first = settings.load_addresses.front();
  Tracefile records = coverage_tracefile(coverage, blocks, first + MODULE_HEADER_SIZE, scope);
  CoverageTotals totals = coverage_totals(records);
  if (StepResult<Done> added = add_to_tracefile_file(settings.coverage_file, std::move(records)); failed(added))
    return added;
  std::fprintf(out,
               "coverage of load %s added to %s: %zu source files, %" PRId64 " of %" PRId64 " lines, %" PRId64
               " of %" PRId64 " functions, %" PRId64 " of %" PRId64 " branches\n",
               hex32(first).c_str(), settings.coverage_file.c_str(), totals.files, totals.lines_hit, totals.lines,
               totals.functions_hit, totals.functions, totals.branches_hit, totals.branches);
  return {};
}

// The memory checks of the invocation: on unless --no-memcheck, with what they need of the ELF.
StepResult<MemoryChecks> memory_checks(const RunSettings& settings, const ElfFile* elf) {
  MemoryChecks checks;
  checks.on = settings.memcheck;
  if (!checks.on || !elf) return {std::move(checks), ""};
  StepResult<MemcheckSources> sources = read_memcheck_sources(settings.compare_elf, *elf);
  if (failed(sources)) return fault_of<MemoryChecks>(sources);
  checks.sources = std::make_shared<const MemcheckSources>(std::move(sources.value));
  return {std::move(checks), ""};
}

// Runs that disagree: the read of stack each never wrote, which the handset leaves as its caller did.
void report_unwritten_stack(const MemoryChecks& checks, FILE* out) {
  for (const MemoryChecks::Checked& run : checks.runs) {
    if (run.watch->first_unwritten_read && !run.watch->first_unwritten_read->pc_exact) run.again();
    if (std::optional<std::string> line = unwritten_stack_line(*run.watch, checks.sources.get(), run.place))
      std::fprintf(out, "%s: %s\n", run.label.c_str(), line->c_str());
  }
}

// Whether a run left heap blocks, which --fail-on-leaks makes a failure; says so.
bool left_blocks(const MemoryChecks& checks, FILE* out) {
  bool left = std::any_of(checks.runs.begin(), checks.runs.end(), [](const MemoryChecks::Checked& run) { return run.watch->leaked; });
  if (left) std::fprintf(out, "heap blocks were not freed, which fails the runs as --fail-on-leaks asks\n");
  return left;
}

// The profile of the first load address's run, when --profile asks for it: a watch of the run
// with the ELF's functions.
std::shared_ptr<ProfileWatch> prepare_profile(const RunSettings& settings, const ElfFile& elf,
                                              const ModuleFile& module) {
  if (settings.profile_file.empty()) return nullptr;
  const Placement placement = module_placement(module, settings.load_addresses.front());
  return watch_profile(settings.compare_elf, elf, {placement.load_address, placement.image_base, placement.image_size});
}

// Writes the profile of the first run, which executed what its account says, and sums it up;
// false when it could not be written.
bool write_profile(const std::string& module_path, const RunSettings& settings, ProfileWatch& watch,
                   const ModuleRuns& runs, FILE* out, FILE* err) {
  if (!watch.ended || !runs.first) return true;  // the run never started: nothing to profile
  const uint32_t load_address = settings.load_addresses.front();
  Profile profile = finish_profile(watch, runs.first->outcome.instructions);
  std::string text = callgrind_text(profile, module_path + " at load " + hex32(load_address));
  if (StepResult<Done> written = write_text_file(settings.profile_file, text); failed(written)) {
    refused(written.fault, err);
    return false;
  }
  for (const std::string& line : profile_summary(profile, load_address, settings.profile_file))
    std::fprintf(out, "%s\n", line.c_str());
  return true;
}

}  // namespace

int run_command(const std::string& module_path, const RunSettings& settings, FILE* out, FILE* err) {
  StepResult<ModuleFile> module = load_module(module_path);
  if (failed(module)) return refused(module.fault, err);
  if (settings.gdb_port) return run_with_gdb(module.value, settings, out, err);
  // With --quiet, zelkmod's own report goes nowhere; the program's output still passes through.
  std::unique_ptr<FILE, CloseFile> sink(settings.quiet ? std::fopen("/dev/null", "w") : nullptr);
  FILE* report = sink ? sink.get() : out;

  // What the program's semihosting calls reach: the same for every run.
  KeptInput input{stdin, false, ""};
  HostSettings host = host_settings(settings, &input, out, err);
  StepResult<FolderRead> original = read_files_folder(settings.files);
  if (failed(original)) return refused(original.fault, err);

  CallSettings call = settings.call;
  call.host = &host;
  StepResult<Comparison> comparison;
  const bool compare = !settings.compare_elf.empty();
  if (compare && failed(comparison = load_comparison(settings, call))) return refused(comparison.fault, err);
  if (compare) std::fputs(comparison.value.core_note.c_str(), report);
  if (compare) find_heap(comparison.value.elf, host);
  // --coverage comes with --compare: the ELF's line tables name the lines.
  const bool with_coverage = !settings.coverage_file.empty();
  StepResult<CoverageRun> coverage;
  if (with_coverage && failed(coverage = prepare_coverage(settings, comparison.value.elf)))
    return refused(coverage.fault, err);
  std::vector<RunObserver> observers;
  if (with_coverage) observers.push_back(coverage_observer(coverage.value.watch));
  // --profile comes with --compare too: the ELF's symbols name the functions.
  std::shared_ptr<ProfileWatch> profile = compare ? prepare_profile(settings, comparison.value.elf, module.value) : nullptr;
  if (profile) observers.push_back(profile_observer(profile));
  StepResult<MemoryChecks> checks = memory_checks(settings, compare ? &comparison.value.elf : nullptr);
  if (failed(checks)) return refused(checks.fault, err);

  ModuleRuns runs = run_at_every_address(module.value, settings, call, compare ? &comparison.value.names : nullptr,
                                         observers, checks.value, report);
  report_agreement(runs, settings.load_addresses.size(), report);
  std::optional<ElfRun> elf;
  if (compare) elf = run_and_match_elf(comparison.value, runs, call, checks.value, report);
  const bool alike = runs.agreed && runs.all_same && (!elf || elf->matched);
  if (!alike) report_unwritten_stack(checks.value, report);
  const bool leaks_fail = settings.fail_on_leaks && left_blocks(checks.value, report);

  // The first run's files become the folder's.
  std::string unwritten;  // why they could not
  if (runs.first && runs.first->files) unwritten = write_back(settings.files, original.value.tree, *runs.first->files);
  else if (runs.first) unwritten = runs.first->files_error;
  const bool written = unwritten.empty();
  if (!written) refused(unwritten, err);

  bool covered = true;
  if (with_coverage) {
    StepResult<Done> added =
        write_coverage(settings, coverage.value.sources, ran_blocks(*coverage.value.watch), report, err);
    if (failed(added)) {
      refused(added.fault, err);
      covered = false;
    }
  }

  const bool profiled = !profile || write_profile(module_path, settings, *profile, runs, report, err);

  bool expected = !settings.expect_exit || ended_as_expected(runs, elf, *settings.expect_exit, report);
  bool none_failed = std::none_of(runs.finished.begin(), runs.finished.end(), failed_on_purpose) &&
                     (!elf || !finished(elf->run) || !failed_on_purpose(elf->run.value));
  bool fine = runs.all_finished && !runs.finished.empty() && runs.agreed && runs.all_same && (!elf || elf->matched) &&
              written && none_failed && covered && !leaks_fail && profiled;
  if (!fine) return EXIT_TROUBLE;
  // The verdict on --expect comes last, once every run ended the same way.
  int status = expected ? EXIT_FINE : EXIT_UNEXPECTED_VALUE;
  if (settings.expect && judge_expected(*settings.expect, runs.finished[0], report) != EXIT_FINE) return EXIT_UNEXPECTED_VALUE;
  return status;
}
