#include "run_command.h"

#include <cinttypes>
#include <optional>
#include <utility>
#include <vector>

#include "build_attributes.h"
#include "elf_sections.h"
#include "elf_symbols.h"
#include "formatted.h"
#include "gdb_session.h"
#include "input_file.h"
#include "module_commands.h"
#include "module_view.h"

namespace {

// Where the module lies in the emulator's memory, to tell addresses apart.
struct Placement {
  uint32_t load_address;
  uint32_t image_base;
  uint32_t image_size;
};

std::string hex(uint32_t value) { return formatted("0x%08" PRIx32, value); }

std::string r0_text(uint32_t r0) {
  return formatted("r0 = 0x%08" PRIx32 " (%" PRId32 ")", r0, static_cast<int32_t>(r0));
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

std::string where(const Placement* placement, uint32_t address) {
  if (std::optional<uint32_t> offset = image_offset(placement, address))
    return " (image offset " + hex(*offset) + ")";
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

ElfNames read_elf_names(const ElfImage& elf, const std::string& file) {
  ElfNames names;
  std::vector<IndexedSection> sections = read_sections(elf);
  names.symbols = elf_symbols(elf, sections);
  for (const IndexedSection& section : sections)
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

// One line for a run that returned; a diagnosis for one that did not. Link-time addresses of
// the module are image offsets; for the ELF itself, placement is null and addresses are link
// addresses already. armv7_returns: the same run on the ARMv7-A core returned.
void report_run(const std::string& label, const ProgramRun& run, const Placement* placement, const ElfNames* names,
                const CallSettings& settings, bool armv7_returns, FILE* out) {
  const RunOutcome& outcome = run.outcome;
  std::string count = std::to_string(outcome.instructions) + " instructions";
  if (!run.error.empty()) {
    std::fprintf(out, "%s: not run: %s\n", label.c_str(), run.error.c_str());
    return;
  }
  if (outcome.stop == StopKind::reached) {
    std::fprintf(out, "%s: %s, %s\n", label.c_str(), r0_text(run.r0).c_str(), count.c_str());
    return;
  }
  std::string pc = hex(outcome.pc) + where(placement, outcome.pc);
  auto link_address = [&](uint32_t address) -> std::optional<uint32_t> {
    if (!placement) return address;
    if (std::optional<uint32_t> offset = image_offset(placement, address)) return offset;
    if (address < placement->image_size) return address;
    return std::nullopt;
  };
  if (outcome.stop == StopKind::instruction_limit) {
    std::fprintf(out, "%s: stopped at the instruction limit after %s, pc %s; raise it with --max-instructions\n",
                 label.c_str(), count.c_str(), pc.c_str());
    name_symbol("pc", names, link_address(outcome.pc), out);
    return;
  }

  if (outcome.stop == StopKind::halted) {
    std::fprintf(out, "%s: halted at pc %s, waiting for an interrupt that never comes, after %s\n", label.c_str(),
                 pc.c_str(), count.c_str());
    name_symbol("pc", names, link_address(outcome.pc), out);
    return;
  }

  std::string kind = outcome.fault == FaultKind::exception
                         ? formatted("%s %" PRIu32 "%s", fault_kind_text(outcome.fault),
                                     outcome.exception_number, exception_name(outcome.exception_number))
                         : std::string(fault_kind_text(outcome.fault));
  const bool data_fault = outcome.has_fault_address && outcome.fault != FaultKind::fetch_unmapped &&
                          outcome.fault != FaultKind::fetch_protected;
  if (data_fault)
    std::fprintf(out, "%s: %s at %s, pc %s, after %s\n", label.c_str(), kind.c_str(),
                 (hex(outcome.fault_address) + where(placement, outcome.fault_address)).c_str(), pc.c_str(),
                 count.c_str());
  else
    std::fprintf(out, "%s: %s at pc %s, after %s\n", label.c_str(), kind.c_str(), pc.c_str(), count.c_str());
  if (outcome.has_fault_address && placement && outcome.fault_address < placement->image_size &&
      !image_offset(placement, outcome.fault_address))
    std::fprintf(out,
                 "  %s lies below the image size %s: it looks like an absolute address that was never "
                 "relocated\n",
                 hex(outcome.fault_address).c_str(), hex(placement->image_size).c_str());
  if (data_fault && is_just_below_stack(outcome.fault_address, settings.stack_size))
    std::fprintf(out,
                 "  %s lies just below the stack (%s-%s, %" PRIu32 " KiB): the program ran out of stack; give it "
                 "more with --stack BYTES\n",
                 hex(outcome.fault_address).c_str(), hex(stack_base(settings.stack_size)).c_str(),
                 hex(STACK_TOP).c_str(), settings.stack_size / 1024);
  if (settings.cpu == CpuModel::armv5te && (outcome.fault == FaultKind::undefined_instruction || armv7_returns))
    std::fprintf(out, "  the core is ARMv5TE; code built for ARMv7-A runs with --cpu armv7-a\n");
  name_symbol("pc", names, link_address(outcome.pc), out);
  if (outcome.has_fault_address && outcome.fault_address != outcome.pc)
    name_symbol("the address", names, link_address(outcome.fault_address), out);
}

// Whether a run that faulted on the ARMv5TE core returns on the ARMv7-A one: Thumb-2 code, which
// the older core reads as other instructions, faults anywhere rather than at an undefined one.
template <typename Run>
bool returns_on_armv7a(const ProgramRun& run, const CallSettings& settings, Run run_again) {
  if (settings.cpu != CpuModel::armv5te || !run.error.empty() || run.outcome.stop != StopKind::fault ||
      run.outcome.fault == FaultKind::undefined_instruction)
    return false;
  CallSettings armv7a = settings;
  armv7a.cpu = CpuModel::armv7a;
  ProgramRun again = run_again(armv7a);
  return again.error.empty() && again.outcome.stop == StopKind::reached;
}

}  // namespace

int run_command(const std::string& module_path, const RunSettings& settings, FILE* out, FILE* err) {
  InputFile module = read_input_file(module_path);
  if (!module.error.empty()) {
    std::fprintf(err, "zelkmod: %s\n", module.error.c_str());
    return 1;
  }
  if (int status = refuse_non_module(module.bytes, module_path, err)) return status;
  if (settings.gdb_port) {
    const uint32_t load_address = settings.load_addresses[0];
    const Placement placement{load_address, load_address + MODULE_HEADER_SIZE,
                              static_cast<uint32_t>(module_image(module.bytes).size())};
    auto report = [&](const ProgramRun& run) {
      report_run("load " + hex(load_address), run, &placement, nullptr, settings.call, false, out);
      std::fflush(out);
    };
    return run_under_gdb({module.bytes, load_address, settings.below, settings.call}, *settings.gdb_port, report,
                         out, err);
  }
  ElfImage elf;
  ElfNames names;
  CallSettings call = settings.call;
  const bool compare = !settings.compare_elf.empty();
  if (compare) {
    std::string error;
    if (!load_elf_file(settings.compare_elf, elf, error)) {
      std::fprintf(err, "zelkmod: %s\n", error.c_str());
      return 1;
    }
    names = read_elf_names(elf, settings.compare_elf);
    // Without --cpu, code built for a later architecture runs on the core that has its instructions.
    std::optional<uint32_t> arch = elf_cpu_arch(elf);
    if (!settings.cpu_given && arch && core_for_cpu_arch(*arch) != call.cpu) {
      call.cpu = core_for_cpu_arch(*arch);
      std::fprintf(out, "core ARMv7-A, as the build attributes of %s ask (%s); --cpu chooses another\n",
                   settings.compare_elf.c_str(), cpu_arch_name(*arch));
    }
  }
  const ElfNames* elf_names = compare ? &names : nullptr;

  bool all_returned = true;
  std::vector<uint32_t> results;
  const uint32_t image_size = static_cast<uint32_t>(module_image(module.bytes).size());
  std::optional<bool> armv7_returns;  // asked once, at the first run that faults
  for (uint32_t load_address : settings.load_addresses) {
    auto run_at = [&](const CallSettings& on) {
      return run_module(module.bytes, load_address, settings.below, on);
    };
    ProgramRun run = run_at(call);
    if (!armv7_returns && run.outcome.stop == StopKind::fault)
      armv7_returns = returns_on_armv7a(run, call, run_at);
    Placement placement{load_address, load_address + MODULE_HEADER_SIZE, image_size};
    report_run("load " + hex(load_address), run, &placement, elf_names, call, armv7_returns.value_or(false), out);
    if (run.error.empty() && run.outcome.stop == StopKind::reached) results.push_back(run.r0);
    else all_returned = false;
  }
  bool agreed = true;
  for (uint32_t r0 : results) agreed = agreed && r0 == results[0];
  if (settings.load_addresses.size() > 1) {
    if (!all_returned)
      std::fprintf(out, "%zu of %zu runs did not return\n", settings.load_addresses.size() - results.size(),
                   settings.load_addresses.size());
    else if (agreed)
      std::fprintf(out, "every run returned %s\n", r0_text(results[0]).c_str());
    else
      std::fprintf(out, "the runs returned different values of r0\n");
  }

  bool matched = true;
  if (compare) {
    auto run_elf_on = [&](const CallSettings& on) { return run_elf(elf, on); };
    ProgramRun run = run_elf_on(call);
    report_run("ELF at its link address", run, nullptr, elf_names, call,
               returns_on_armv7a(run, call, run_elf_on), out);
    bool returned = run.error.empty() && run.outcome.stop == StopKind::reached;
    matched = returned;
    if (returned && !results.empty()) {
      bool same = agreed && results[0] == run.r0;
      matched = same;
      if (same)
        std::fprintf(out, "the module returned what the ELF returned\n");
      else
        for (size_t i = 0; i < results.size(); ++i)
          if (results[i] != run.r0) {
            std::fprintf(out, "the module's r0 differs from the ELF's: 0x%08" PRIx32 " against 0x%08" PRIx32 "\n",
                         results[i], run.r0);
            break;
          }
    }
  }
  return all_returned && agreed && matched ? 0 : 1;
}
