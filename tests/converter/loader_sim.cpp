// Runs ARM programs on the Unicorn CPU emulator the way the handset platform would, through
// zelkmod's emulator code:
//
//   loader_sim elf FILE A B
//     loads the allocated sections of an ARM ELF executable at their link addresses and calls its
//     entry point with r0 = A, r1 = B;
//   loader_sim module FILE A B [LOAD_ADDRESS]
//     places a module file at LOAD_ADDRESS (default 0x00100000), with two known words below it,
//     and enters it at its first byte with r0 = A, r1 = B.
//
// Either way the entry point returns to a stop address and r0 is printed. In module mode the
// loader prologue's work is checked when the entry point is reached: the two words from below
// the module copied into the header, the relocation table's space in .bss cleared, r4-r7, lr and
// sp as they were when the module was entered, and r3 holding the entry address. The stack
// pointer is checked again after the return. Any mismatch ends the run with a message and exit
// status 1; a bad command line ends it with exit status 2.

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "elf_sections.h"
#include "emulator.h"
#include "module_file.h"
#include "program_run.h"

namespace {

// The words the platform leaves just below the module; the prologue copies them into words 37, 38.
constexpr uint32_t prefix_word_below_8 = 0x1234ABCD;
constexpr uint32_t prefix_word_below_4 = 0xFEDC5678;
// Values r4-r7 hold when the module is entered; the prologue must restore them.
constexpr uint32_t work_register_values[4] = {0x44444444, 0x55555555, 0x66666666, 0x77777777};

// A broken program ends with a message instead of hanging the tests.
constexpr uint64_t instruction_limit = 50'000'000;

[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

[[noreturn]] void fail(const char* format, ...) {
  std::fputs("loader_sim: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::exit(1);
}

[[noreturn]] void usage_exit() {
  std::fputs(
      "Usage: loader_sim elf FILE A B\n"
      "       loader_sim module FILE A B [LOAD_ADDRESS]\n",
      stderr);
  std::exit(2);
}


uint32_t parse_number(const char* text, const char* what) {
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || value < INT32_MIN || value > UINT32_MAX)
    fail("%s \"%s\" is not a 32-bit number\n", what, text);
  return uint32_t(value);
}

Emulator open_cpu() {
  // The samples include ARMv7-A builds; that core runs the ARMv5TE ones too.
  StepResult<Emulator> emulator = open_emulator(CpuModel::armv7a);
  if (failed(emulator)) fail("%s\n", emulator.fault.c_str());
  return std::move(emulator.value);
}

// Runs from start until the program counter reaches until. Bit 0 of start selects Thumb state.
void run_to(Emulator& emulator, uint32_t start, uint32_t until, const char* what) {
  RunOutcome outcome = run_until(emulator, start, until, instruction_limit);
  if (outcome.stop == StopKind::fault)
    fail("%s: %s at pc 0x%08" PRIx32 "\n", what,
         outcome.error.empty() ? fault_kind_text(outcome.fault) : outcome.error.c_str(), outcome.pc);
  if (outcome.stop == StopKind::instruction_limit || outcome.stop == StopKind::halted)
    fail("%s: stopped by the instruction or time limit at pc 0x%08" PRIx32 " before reaching 0x%08" PRIx32 "\n",
         what, outcome.pc, until);
}

void print_result(Emulator& emulator) {
  uint32_t r0 = read_register(emulator, UC_ARM_REG_R0);
  std::printf("r0 = %" PRId32 " (0x%08" PRIx32 ")\n", int32_t(r0), r0);
}

// ---- ELF mode ----

void run_elf(const char* path, uint32_t a, uint32_t b) {
  StepResult<ElfFile> loaded = load_usable_elf(path);
  if (failed(loaded)) fail("%s\n", loaded.fault.c_str());
  const ElfFile& elf = loaded.value;

  Emulator emulator = open_cpu();
  StepResult<std::vector<PlacedSection>> placed = place_elf(emulator, elf);
  if (failed(placed)) fail("%s\n", placed.fault.c_str());
  for (const PlacedSection& s : placed.value) {
    if (s.type == SHT_PROGBITS)
      std::printf("section %-8s at 0x%08" PRIx32 ", %6" PRIu32 " bytes\n", s.name.c_str(), s.address, s.size);
    else if (s.type == SHT_NOBITS)
      std::printf("section %-8s at 0x%08" PRIx32 ", %6" PRIu32 " bytes of zeros\n", s.name.c_str(), s.address,
                  s.size);
  }

  prepare_call(emulator, a, b);
  run_to(emulator, elf.entry, STOP_ADDRESS, "the program did not return");
  print_result(emulator);
}

// ---- module mode ----

void expect_word(Emulator& emulator, uint32_t address, uint32_t expected, const char* what) {
  uint32_t value = read_word(emulator, address);
  if (value != expected)
    fail("%s at 0x%08" PRIx32 " is 0x%08" PRIx32 ", expected 0x%08" PRIx32 "\n", what, address, value, expected);
}

void expect_register(Emulator& emulator, int reg, const char* name, uint32_t expected, const char* when) {
  uint32_t value = read_register(emulator, reg);
  if (value != expected)
    fail("%s is 0x%08" PRIx32 " %s, expected 0x%08" PRIx32 "\n", name, value, when, expected);
}

void run_module(const char* path, uint32_t a, uint32_t b, uint32_t load_address) {
  StepResult<ModuleFile> loaded = load_module(path);
  if (failed(loaded)) fail("%s\n", loaded.fault.c_str());
  const ModuleFile& module = loaded.value;
  const ModuleHeader* header = &module.header;
  std::string problem = load_address_problem(load_address);
  if (!problem.empty()) fail("%s\n", problem.c_str());
  uint32_t table_start = header->reloc_table_start;
  uint32_t table_end = header->reloc_table_end;
  uint32_t bss_end = header->bss_end;
  uint32_t entry = header->entry_offset;
  uint32_t image = load_address + MODULE_HEADER_SIZE;

  Emulator emulator = open_cpu();
  StepResult<Done> placed = place_module(emulator, module, load_address, {prefix_word_below_8, prefix_word_below_4});
  if (failed(placed)) fail("%s\n", placed.fault.c_str());

  prepare_call(emulator, a, b);
  const int work_registers[4] = {UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7};
  for (int i = 0; i < 4; ++i) write_register(emulator, work_registers[i], work_register_values[i]);

  std::printf("module %" PRIu64 " bytes at 0x%08" PRIx32 ", image at 0x%08" PRIx32 "\n", uint64_t(module.bytes.size()),
              load_address, image);
  std::printf("relocations %" PRIu32 ", table 0x%08" PRIx32 "-0x%08" PRIx32 ", .bss end 0x%08" PRIx32
              ", entry 0x%08" PRIx32 "\n",
              (table_end - table_start) / 4, table_start, table_end, bss_end, entry);

  // The prologue's work, seen when control first reaches the entry point.
  uint32_t entry_address = image + entry;
  run_to(emulator, load_address, entry_address & ~1u, "the prologue did not reach the entry point");
  expect_word(emulator, image - 8, prefix_word_below_8, "header word 37");
  expect_word(emulator, image - 4, prefix_word_below_4, "header word 38");
  // The clearing stops at the smaller of the two ends, compared as signed numbers.
  int32_t clear_end = std::min(int32_t(table_end), int32_t(bss_end));
  for (int32_t offset = int32_t(table_start); offset < clear_end; ++offset) {
    uint8_t byte = 0;
    if (!read_memory(emulator, image + uint32_t(offset), &byte, 1)) fail("cannot read the relocation table\n");
    if (byte != 0)
      fail("relocation table byte at image offset 0x%08" PRIx32 " is 0x%02x, expected 0\n", uint32_t(offset),
           unsigned(byte));
  }
  const char* work_register_names[4] = {"r4", "r5", "r6", "r7"};
  for (int i = 0; i < 4; ++i)
    expect_register(emulator, work_registers[i], work_register_names[i], work_register_values[i],
                    "at the entry point");
  expect_register(emulator, UC_ARM_REG_SP, "sp", STACK_TOP, "at the entry point");
  expect_register(emulator, UC_ARM_REG_LR, "lr", STOP_ADDRESS, "at the entry point");
  expect_register(emulator, UC_ARM_REG_R3, "r3", entry_address, "at the entry point");
  std::printf("prologue: prefix words copied, table cleared, r4-r7, sp and lr kept, r3 = entry address\n");

  run_to(emulator, entry_address, STOP_ADDRESS, "the program did not return");
  expect_register(emulator, UC_ARM_REG_SP, "sp", STACK_TOP, "after the return");
  print_result(emulator);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) usage_exit();
  std::string mode = argv[1];
  uint32_t a = parse_number(argv[3], "argument A");
  uint32_t b = parse_number(argv[4], "argument B");
  if (mode == "elf" && argc == 5) {
    run_elf(argv[2], a, b);
  } else if (mode == "module" && (argc == 5 || argc == 6)) {
    uint32_t load_address = argc == 6 ? parse_number(argv[5], "load address") : 0x00100000;
    run_module(argv[2], a, b, load_address);
  } else {
    usage_exit();
  }
  return 0;
}
