// Runs ARM programs on the Unicorn CPU emulator the way the handset platform would:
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

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Fixed places in the emulated address space; programs and modules must stay below them.
constexpr uint32_t stack_base = 0x40000000;
constexpr uint32_t stack_size = 0x10000;
constexpr uint32_t stack_top = stack_base + stack_size;
constexpr uint32_t stop_address = 0x50000000;
constexpr uint32_t page_size = 0x1000;
constexpr uint32_t address_limit = stack_base;
// Room mapped after the last byte of a program, so that a stray access just past it is no fault.
constexpr uint32_t spare_bytes = 0x10000;

constexpr uint32_t header_size = 156;
// The words the platform leaves just below the module; the prologue copies them into words 37, 38.
constexpr uint32_t prefix_word_below_8 = 0x1234ABCD;
constexpr uint32_t prefix_word_below_4 = 0xFEDC5678;
// Values r4-r7 hold when the module is entered; the prologue must restore them.
constexpr uint32_t work_register_values[4] = {0x44444444, 0x55555555, 0x66666666, 0x77777777};

// Emulation limits, so that a broken program ends with a message instead of hanging the tests.
constexpr uint64_t timeout_microseconds = 20'000'000;
constexpr size_t instruction_limit = 50'000'000;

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

std::vector<uint8_t> read_whole_file(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) fail("cannot open \"%s\"\n", path);
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) fail("error reading \"%s\"\n", path);
  return bytes;
}

// Little-endian fields of a file, refused when they would reach past its end.
uint32_t read_u32(const std::vector<uint8_t>& bytes, uint64_t offset, const char* what) {
  if (offset + 4 > bytes.size()) fail("%s at offset 0x%" PRIx64 " lies past the end of the file\n", what, offset);
  return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
         uint32_t(bytes[offset + 3]) << 24;
}

uint16_t read_u16(const std::vector<uint8_t>& bytes, uint64_t offset, const char* what) {
  if (offset + 2 > bytes.size()) fail("%s at offset 0x%" PRIx64 " lies past the end of the file\n", what, offset);
  return uint16_t(bytes[offset] | bytes[offset + 1] << 8);
}

uint32_t parse_number(const char* text, const char* what) {
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || value < INT32_MIN || value > UINT32_MAX)
    fail("%s \"%s\" is not a 32-bit number\n", what, text);
  return uint32_t(value);
}

// ---- the emulated CPU ----

void check_uc(uc_err err, const char* what) {
  if (err != UC_ERR_OK) fail("%s: %s\n", what, uc_strerror(err));
}

uint32_t round_down(uint32_t value) { return value & ~(page_size - 1); }
uint64_t round_up(uint64_t value) { return (value + page_size - 1) & ~uint64_t(page_size - 1); }

uc_engine* open_cpu() {
  uc_engine* uc = nullptr;
  check_uc(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc), "cannot start the ARM emulator");
  check_uc(uc_mem_map(uc, stack_base, stack_size, UC_PROT_READ | UC_PROT_WRITE), "cannot map the stack");
  check_uc(uc_mem_map(uc, stop_address, page_size, UC_PROT_ALL), "cannot map the stop address");
  return uc;
}

void map_program_memory(uc_engine* uc, uint32_t first, uint64_t end) {
  uint64_t map_end = round_up(end + spare_bytes);
  if (map_end > address_limit)
    fail("the program would reach 0x%08" PRIx64 ", above the limit 0x%08" PRIx32 "\n", end, address_limit);
  uint32_t start = round_down(first);
  check_uc(uc_mem_map(uc, start, size_t(map_end - start), UC_PROT_ALL), "cannot map program memory");
}

uint32_t read_register(uc_engine* uc, int reg) {
  uint32_t value = 0;
  check_uc(uc_reg_read(uc, reg, &value), "cannot read a register");
  return value;
}

void write_register(uc_engine* uc, int reg, uint32_t value) {
  check_uc(uc_reg_write(uc, reg, &value), "cannot write a register");
}

uint32_t read_word(uc_engine* uc, uint32_t address) {
  uint8_t b[4];
  check_uc(uc_mem_read(uc, address, b, 4), "cannot read memory");
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void write_word(uc_engine* uc, uint32_t address, uint32_t value) {
  uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  check_uc(uc_mem_write(uc, address, b, 4), "cannot write memory");
}

// Sets up the registers of a call: the two arguments, a fresh stack and a return to the stop address.
void prepare_call(uc_engine* uc, uint32_t a, uint32_t b) {
  write_register(uc, UC_ARM_REG_R0, a);
  write_register(uc, UC_ARM_REG_R1, b);
  write_register(uc, UC_ARM_REG_SP, stack_top);
  write_register(uc, UC_ARM_REG_LR, stop_address);
}

// Runs from start until the program counter reaches until. Bit 0 of start selects Thumb state.
void run_until(uc_engine* uc, uint32_t start, uint32_t until, const char* what) {
  uc_err err = uc_emu_start(uc, start, until, timeout_microseconds, instruction_limit);
  uint32_t pc = read_register(uc, UC_ARM_REG_PC);
  if (err != UC_ERR_OK) fail("%s: %s at pc 0x%08" PRIx32 "\n", what, uc_strerror(err), pc);
  if (pc != until)
    fail("%s: stopped by the instruction or time limit at pc 0x%08" PRIx32 " before reaching 0x%08" PRIx32 "\n",
         what, pc, until);
}

void print_result(uc_engine* uc) {
  uint32_t r0 = read_register(uc, UC_ARM_REG_R0);
  std::printf("r0 = %" PRId32 " (0x%08" PRIx32 ")\n", int32_t(r0), r0);
}

// ---- ELF mode ----

struct Section {
  std::string name;
  uint32_t type = 0;
  uint32_t flags = 0;
  uint32_t address = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
};

constexpr uint32_t sht_progbits = 1;
constexpr uint32_t sht_nobits = 8;
constexpr uint32_t shf_alloc = 0x2;

std::string read_name(const std::vector<uint8_t>& bytes, uint64_t offset) {
  std::string name;
  while (true) {
    if (offset >= bytes.size()) fail("a section name runs past the end of the file\n");
    if (bytes[offset] == 0) return name;
    name += char(bytes[offset++]);
  }
}

std::vector<Section> read_sections(const std::vector<uint8_t>& elf) {
  if (elf.size() < 52 || std::memcmp(elf.data(), "\x7f" "ELF\x01\x01", 6) != 0)
    fail("not a 32-bit little-endian ELF file\n");
  uint32_t shoff = read_u32(elf, 32, "e_shoff");
  uint16_t shentsize = read_u16(elf, 46, "e_shentsize");
  uint16_t shnum = read_u16(elf, 48, "e_shnum");
  uint16_t shstrndx = read_u16(elf, 50, "e_shstrndx");
  if (shentsize < 40) fail("section headers of %u bytes are too short\n", unsigned(shentsize));
  if (shstrndx >= shnum) fail("no section-name string table\n");
  uint32_t names = read_u32(elf, uint64_t(shoff) + uint64_t(shstrndx) * shentsize + 16, "sh_offset");

  std::vector<Section> sections;
  for (unsigned i = 0; i < shnum; ++i) {
    uint64_t header = uint64_t(shoff) + uint64_t(i) * shentsize;
    Section s;
    s.name = read_name(elf, uint64_t(names) + read_u32(elf, header, "sh_name"));
    s.type = read_u32(elf, header + 4, "sh_type");
    s.flags = read_u32(elf, header + 8, "sh_flags");
    s.address = read_u32(elf, header + 12, "sh_addr");
    s.offset = read_u32(elf, header + 16, "sh_offset");
    s.size = read_u32(elf, header + 20, "sh_size");
    sections.push_back(s);
  }
  return sections;
}

void run_elf(const char* path, uint32_t a, uint32_t b) {
  std::vector<uint8_t> elf = read_whole_file(path);
  std::vector<Section> sections = read_sections(elf);
  uint32_t entry = read_u32(elf, 24, "e_entry");

  uint64_t end = 0;
  for (const Section& s : sections)
    if ((s.flags & shf_alloc) && s.size > 0) end = std::max(end, uint64_t(s.address) + s.size);

  uc_engine* uc = open_cpu();
  map_program_memory(uc, 0, end);
  // Memory is mapped zeroed, so NOBITS sections need no work beyond being inside the map.
  for (const Section& s : sections) {
    if (!(s.flags & shf_alloc) || s.size == 0) continue;
    if (s.type == sht_progbits) {
      if (uint64_t(s.offset) + s.size > elf.size()) fail("section %s lies past the end of the file\n", s.name.c_str());
      check_uc(uc_mem_write(uc, s.address, elf.data() + s.offset, s.size), "cannot load a section");
      std::printf("section %-8s at 0x%08" PRIx32 ", %6" PRIu32 " bytes\n", s.name.c_str(), s.address, s.size);
    } else if (s.type == sht_nobits) {
      std::printf("section %-8s at 0x%08" PRIx32 ", %6" PRIu32 " bytes of zeros\n", s.name.c_str(), s.address,
                  s.size);
    }
  }

  prepare_call(uc, a, b);
  run_until(uc, entry, stop_address, "the program did not return");
  print_result(uc);
  uc_close(uc);
}

// ---- module mode ----

void expect_word(uc_engine* uc, uint32_t address, uint32_t expected, const char* what) {
  uint32_t value = read_word(uc, address);
  if (value != expected)
    fail("%s at 0x%08" PRIx32 " is 0x%08" PRIx32 ", expected 0x%08" PRIx32 "\n", what, address, value, expected);
}

void expect_register(uc_engine* uc, int reg, const char* name, uint32_t expected, const char* when) {
  uint32_t value = read_register(uc, reg);
  if (value != expected)
    fail("%s is 0x%08" PRIx32 " %s, expected 0x%08" PRIx32 "\n", name, value, when, expected);
}

void run_module(const char* path, uint32_t a, uint32_t b, uint32_t load_address) {
  std::vector<uint8_t> module = read_whole_file(path);
  if (module.size() < header_size)
    fail("the module has %zu bytes, fewer than its %" PRIu32 "-byte header\n", module.size(), header_size);
  if (load_address % 4 != 0 || load_address < 8)
    fail("load address 0x%08" PRIx32 " is not word-aligned with room for two words below it\n", load_address);
  uint32_t table_start = read_u32(module, 4, "header word 1");
  uint32_t table_end = read_u32(module, 8, "header word 2");
  uint32_t bss_end = read_u32(module, 12, "header word 3");
  uint32_t entry = read_u32(module, 16, "header word 4");
  uint32_t image = load_address + header_size;

  // The file reaches the end of .bss, but map at least that far whatever the header says.
  uint64_t end = std::max<uint64_t>(uint64_t(load_address) + module.size(), uint64_t(image) + bss_end);
  uc_engine* uc = open_cpu();
  map_program_memory(uc, load_address - 8, end);
  check_uc(uc_mem_write(uc, load_address, module.data(), module.size()), "cannot place the module");
  write_word(uc, load_address - 8, prefix_word_below_8);
  write_word(uc, load_address - 4, prefix_word_below_4);

  prepare_call(uc, a, b);
  const int work_registers[4] = {UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7};
  for (int i = 0; i < 4; ++i) write_register(uc, work_registers[i], work_register_values[i]);

  std::printf("module %" PRIu64 " bytes at 0x%08" PRIx32 ", image at 0x%08" PRIx32 "\n", uint64_t(module.size()),
              load_address, image);
  std::printf("relocations %" PRIu32 ", table 0x%08" PRIx32 "-0x%08" PRIx32 ", .bss end 0x%08" PRIx32
              ", entry 0x%08" PRIx32 "\n",
              (table_end - table_start) / 4, table_start, table_end, bss_end, entry);

  // The prologue's work, seen when control first reaches the entry point.
  uint32_t entry_address = image + entry;
  run_until(uc, load_address, entry_address & ~1u, "the prologue did not reach the entry point");
  expect_word(uc, image - 8, prefix_word_below_8, "header word 37");
  expect_word(uc, image - 4, prefix_word_below_4, "header word 38");
  // The clearing stops at the smaller of the two ends, compared as signed numbers.
  int32_t clear_end = std::min(int32_t(table_end), int32_t(bss_end));
  for (int32_t offset = int32_t(table_start); offset < clear_end; ++offset) {
    uint8_t byte = 0;
    check_uc(uc_mem_read(uc, image + uint32_t(offset), &byte, 1), "cannot read the relocation table");
    if (byte != 0)
      fail("relocation table byte at image offset 0x%08" PRIx32 " is 0x%02x, expected 0\n", uint32_t(offset),
           unsigned(byte));
  }
  const char* work_register_names[4] = {"r4", "r5", "r6", "r7"};
  for (int i = 0; i < 4; ++i)
    expect_register(uc, work_registers[i], work_register_names[i], work_register_values[i], "at the entry point");
  expect_register(uc, UC_ARM_REG_SP, "sp", stack_top, "at the entry point");
  expect_register(uc, UC_ARM_REG_LR, "lr", stop_address, "at the entry point");
  expect_register(uc, UC_ARM_REG_R3, "r3", entry_address, "at the entry point");
  std::printf("prologue: prefix words copied, table cleared, r4-r7, sp and lr kept, r3 = entry address\n");

  run_until(uc, entry_address, stop_address, "the program did not return");
  expect_register(uc, UC_ARM_REG_SP, "sp", stack_top, "after the return");
  print_result(uc);
  uc_close(uc);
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
