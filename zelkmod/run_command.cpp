#include "run_command.h"

#include <cinttypes>
#include <optional>
#include <vector>

#include "elf_sections.h"
#include "elf_symbols.h"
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

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08" PRIx32, value);
  return text;
}

std::string r0_text(uint32_t r0) {
  char text[48];
  std::snprintf(text, sizeof text, "r0 = 0x%08" PRIx32 " (%" PRId32 ")", r0, static_cast<int32_t>(r0));
  return text;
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

// The symbol of the ELF at or before a link address, as a line of the diagnosis.
void name_symbol(const char* what, const std::vector<ElfSymbol>* symbols, std::optional<uint32_t> link_address,
                 const std::string& elf_name, FILE* out) {
  if (!symbols || !link_address) return;
  std::string symbol = symbol_at_or_before(*symbols, *link_address);
  if (!symbol.empty())
    std::fprintf(out, "  %s is in %s of %s\n", what, symbol.c_str(), elf_name.c_str());
}

// One line for a run that returned; a diagnosis for one that did not. Link-time addresses of
// the module are image offsets; for the ELF itself, placement is null and addresses are link
// addresses already.
void report_run(const std::string& label, const ProgramRun& run, const Placement* placement,
                const std::vector<ElfSymbol>* symbols, const std::string& elf_name, CpuModel cpu, FILE* out) {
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
    name_symbol("pc", symbols, link_address(outcome.pc), elf_name, out);
    return;
  }

  if (outcome.stop == StopKind::halted) {
    std::fprintf(out, "%s: halted at pc %s, waiting for an interrupt that never comes, after %s\n", label.c_str(),
                 pc.c_str(), count.c_str());
    name_symbol("pc", symbols, link_address(outcome.pc), elf_name, out);
    return;
  }

  char kind[96];
  if (outcome.fault == FaultKind::exception)
    std::snprintf(kind, sizeof kind, "%s %" PRIu32 "%s", fault_kind_text(outcome.fault), outcome.exception_number,
                  exception_name(outcome.exception_number));
  else
    std::snprintf(kind, sizeof kind, "%s", fault_kind_text(outcome.fault));
  if (outcome.has_fault_address && outcome.fault != FaultKind::fetch_unmapped &&
      outcome.fault != FaultKind::fetch_protected)
    std::fprintf(out, "%s: %s at %s, pc %s, after %s\n", label.c_str(), kind,
                 (hex(outcome.fault_address) + where(placement, outcome.fault_address)).c_str(), pc.c_str(),
                 count.c_str());
  else
    std::fprintf(out, "%s: %s at pc %s, after %s\n", label.c_str(), kind, pc.c_str(), count.c_str());
  if (outcome.has_fault_address && placement && outcome.fault_address < placement->image_size &&
      !image_offset(placement, outcome.fault_address))
    std::fprintf(out,
                 "  %s lies below the image size %s: it looks like an absolute address that was never "
                 "relocated\n",
                 hex(outcome.fault_address).c_str(), hex(placement->image_size).c_str());
  if (outcome.fault == FaultKind::undefined_instruction && cpu == CpuModel::armv5te)
    std::fprintf(out, "  the core is ARMv5TE; code built for ARMv7-A runs with --cpu armv7-a\n");
  name_symbol("pc", symbols, link_address(outcome.pc), elf_name, out);
  if (outcome.has_fault_address && outcome.fault_address != outcome.pc)
    name_symbol("the address", symbols, link_address(outcome.fault_address), elf_name, out);
}

}  // namespace

int run_command(const std::string& module_path, const RunOptions& options, FILE* out, FILE* err) {
  InputFile module = read_input_file(module_path);
  if (!module.error.empty()) {
    std::fprintf(err, "zelkmod: %s\n", module.error.c_str());
    return 1;
  }
  if (!read_module_header(module.bytes)) {
    std::fprintf(err, "zelkmod: \"%s\" is %zu bytes long, shorter than its %u-byte prologue\n",
                 module_path.c_str(), module.bytes.size(), MODULE_HEADER_SIZE);
    return 1;
  }
  ElfImage elf;
  std::vector<ElfSymbol> symbols;
  const bool compare = !options.compare_elf.empty();
  if (compare) {
    std::string error;
    if (!load_elf_file(options.compare_elf, elf, error)) {
      std::fprintf(err, "zelkmod: %s\n", error.c_str());
      return 1;
    }
    symbols = elf_symbols(elf, read_sections(elf));
  }
  const std::vector<ElfSymbol>* names = compare ? &symbols : nullptr;

  bool all_returned = true;
  std::vector<uint32_t> results;
  const uint32_t image_size = static_cast<uint32_t>(module_image(module.bytes).size());
  for (uint32_t load_address : options.load_addresses) {
    ProgramRun run = run_module(module.bytes, load_address, options.below, options.call);
    Placement placement{load_address, load_address + MODULE_HEADER_SIZE, image_size};
    report_run("load " + hex(load_address), run, &placement, names, options.compare_elf, options.call.cpu,
               out);
    if (run.error.empty() && run.outcome.stop == StopKind::reached) results.push_back(run.r0);
    else all_returned = false;
  }
  bool agreed = true;
  for (uint32_t r0 : results) agreed = agreed && r0 == results[0];
  if (options.load_addresses.size() > 1) {
    if (!all_returned)
      std::fprintf(out, "%zu of %zu runs did not return\n", options.load_addresses.size() - results.size(),
                   options.load_addresses.size());
    else if (agreed)
      std::fprintf(out, "every run returned %s\n", r0_text(results[0]).c_str());
    else
      std::fprintf(out, "the runs returned different values of r0\n");
  }

  bool matched = true;
  if (compare) {
    ProgramRun run = run_elf(elf, options.call);
    report_run("ELF at its link address", run, nullptr, names, options.compare_elf, options.call.cpu, out);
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
