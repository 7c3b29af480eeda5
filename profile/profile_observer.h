// The profile as an observer of a module's run: each block's instructions and function are
// worked out the first time it runs; then each run of it goes through the call stack and adds
// one to the block's runs in the context it ran in. The instructions' source lines are looked up
// once, after the run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "call_stack.h"
#include "code_functions.h"
#include "emulator.h"
#include "profile.h"

// Where the module lies: its prologue at load_address, then its image, whose link address 0 lies
// at image_base.
struct ProfiledModule {
  uint32_t load_address = 0;
  uint32_t image_base = 0;
  uint32_t image_size = 0;
};

// A block of the run: its instructions' run addresses, and the function of the first.
struct ProfiledBlock {
  std::vector<uint32_t> instructions;
  uint32_t function = 0;
  bool at_entry = false;
  bool ends_with_call = false;
};

struct ProfileWatch {
  std::shared_ptr<const CodeFunctions> functions;
  ProfiledModule module;
  CallStack stack;
  std::vector<ProfiledBlock> blocks;         // by the emulator's block number
  std::vector<std::vector<uint64_t>> runs;   // by context, then block number
  uint32_t last_block = 0;                   // the block that ran last, and its context
  uint32_t last_context = 0;
  bool ended = false;                        // the run ended, and the watch is complete
};

// A watch of the module's run, with the functions of its ELF (at elf_path, already read as elf):
// its symbols, and its DWARF's files and lines when it has any.
std::shared_ptr<ProfileWatch> watch_profile(const std::string& elf_path, const ElfFile& elf,
                                            const ProfiledModule& module);

RunObserver profile_observer(std::shared_ptr<ProfileWatch> watch);

// The function and source line of a run address.
uint32_t function_at_run_address(const ProfileWatch& watch, uint32_t address);
SourcePlace place_at_run_address(const ProfileWatch& watch, uint32_t address);

// The profile of the watched run, which executed `instructions` in all: the run's own count,
// which is below the blocks' sum when the last block stopped part way (a fault, the limit).
// Ends the watch's call stack.
Profile finish_profile(ProfileWatch& watch, uint64_t instructions);
