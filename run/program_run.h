// Running a module as the handset platform loads it, and an ELF program at its link address, on
// the emulated CPU: the one setup of every run (zelkmod run's and gdb's), with its semihosting host
// and its observers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "elf_file.h"
#include "emulator.h"
#include "module_file.h"
#include "semihosting.h"
#include "step_result.h"

// The program's memory, however its sections or .bss claim to reach, stays below this span.
constexpr uint64_t MAX_PROGRAM_SPAN = 256u << 20;
constexpr uint64_t DEFAULT_MAX_INSTRUCTIONS = 100'000'000;

struct CallSettings {
  uint32_t r0 = 0;
  uint32_t r1 = 0;
  CpuModel cpu = CpuModel::armv5te;
  uint64_t max_instructions = DEFAULT_MAX_INSTRUCTIONS;
  uint32_t stack_size = DEFAULT_STACK_SIZE;
  // The host that answers semihosting calls; nothing: every SVC and BKPT is a fault.
  const HostSettings* host = nullptr;
  bool show_output = false;  // the run's output goes to the host's streams as it comes
  // What watches the run (coverage, the gdb server); none: the run pays for no hook of theirs.
  std::vector<RunObserver> observers;
  // The stack starts painted with words of this seed, as a handset leaves a stack written by its
  // caller, rather than zeroed; the rerun that places a fault sees the same paint.
  std::optional<uint32_t> stack_paint;
};

// The words a stack of that many words is painted with: the same for the same seed, others for
// another.
std::vector<uint32_t> stack_paint_words(uint32_t seed, uint32_t words);
// The seed of an ELF's run at its link address: no load address, which is a multiple of 4.
constexpr uint32_t ELF_PAINT_SEED = 0x0E1F0001;

// The words the platform leaves below the module, at L - 8 and L - 4.
struct WordsBelow {
  uint32_t at_minus_8 = 0;
  uint32_t at_minus_4 = 0;
};

// Why a load address cannot take a module; empty when it can.
std::string load_address_problem(uint32_t load_address);

// Maps memory for the module at load_address (to the end of the file or of .bss, whichever is
// further) and places its bytes and the two words below it. The module holds its prologue.
StepResult<Done> place_module(Emulator& emulator, const ModuleFile& module, uint32_t load_address,
                              WordsBelow below);

struct PlacedSection {
  std::string name;
  uint32_t address;
  uint32_t size;
  uint32_t type;  // SHT_NOBITS: nothing written, the memory is mapped zeroed
};

// Maps memory for the allocated sections of a usable ELF file (see elf_problem) and writes
// those with contents at their link addresses; the sections placed, in header order.
StepResult<std::vector<PlacedSection>> place_elf(Emulator& emulator, const ElfFile& elf);

struct ProgramRun {
  RunOutcome outcome;
  uint32_t r0 = 0;
  std::string refusal;     // why an SVC or BKPT was refused, when one was
  std::string out;         // what the program wrote to standard output
  std::string err;         // and to standard error
  std::optional<FolderTree> files;  // what the run left in its copy of the --files folder
  std::string files_error;          // why that could not be read
  std::vector<std::string> observer_lines;  // what the observers add to the run's report
};

// Where the program is entered and where its image starts, to count time from the entry point
// and to place the runtime's heap.
struct Entry {
  uint32_t start;       // where the run starts (bit 0: Thumb)
  uint32_t entry;       // the entry point, after a module's prologue
  uint32_t image_base;  // the address of link address 0
};

// The entry of a module placed at load_address: its first byte, in ARM state.
Entry module_entry(const ModuleFile& module, uint32_t load_address);

// A run set up and not yet started: the program placed, the call prepared, the host's session
// open with the service handler on it, and the observers attached and started.
struct PreparedRun {
  Emulator emulator;
  Entry entry{0, 0, 0};
  CallSettings settings;
  std::unique_ptr<SemihostingSession> session;  // with settings.host; the handler holds its address
};

StepResult<PreparedRun> prepare_module_run(const ModuleFile& module, uint32_t load_address, WordsBelow below,
                                           const CallSettings& settings);

// Runs the prepared program from start (bit 0: Thumb) for at most max_instructions.
RunOutcome go_on(PreparedRun& run, uint32_t start, uint64_t max_instructions);

// The account of the run so far: the outcome, r0, the program's output and the observers' lines.
// finish also closes the host's session and reads what the run left in its files folder.
ProgramRun account_so_far(PreparedRun& run, const RunOutcome& outcome);
ProgramRun finish_run(PreparedRun& run, const RunOutcome& outcome);

// Places the module at load_address, enters it at its first byte in ARM state and runs it until
// the entry point returns. The fault says why the run could not be set up; nothing ran then.
StepResult<ProgramRun> run_module(const ModuleFile& module, uint32_t load_address, WordsBelow below,
                                  const CallSettings& settings);

// Places the ELF program at its link addresses and calls its entry point.
StepResult<ProgramRun> run_elf(const ElfFile& elf, const CallSettings& settings);
