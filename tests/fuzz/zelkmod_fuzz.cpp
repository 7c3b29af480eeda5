// Fuzzes zelkmod's readers of untrusted files: info, relocs and check of one module, and check
// against an ELF file, whose symbols and build attributes are read too; and the semihosting
// calls a program makes. One input holds the module bytes, then optionally "ZELKELF" and the ELF
// bytes, then optionally "ZELKSH", two bytes of length and that many bytes of the program's
// memory (up to 4 KiB at 0x1000), and pairs of words, each an operation and its parameter.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "elf_file.h"
#include "little_endian.h"
#include "module_commands.h"
#include "semihosting.h"

namespace {

constexpr std::string_view elf_mark = "ZELKELF";
constexpr std::string_view calls_mark = "ZELKSH";
constexpr uint32_t MEMORY_BASE = 0x1000;
constexpr size_t MEMORY_SIZE = 0x1000;
constexpr size_t MAX_CALLS = 64;

// The calls on a memory of 4 KiB, with no files and a fixed input: a host the input cannot reach.
void fuzz_semihosting(std::string_view input) {
  size_t memory_length = input.size() >= 2 ? *le16_at(input, 0) % (MEMORY_SIZE + 1) : 0;
  input.remove_prefix(std::min<size_t>(2, input.size()));
  std::string memory(MEMORY_SIZE, '\0');
  size_t copied = std::min(memory_length, input.size());
  memory.replace(0, copied, input.substr(0, copied));
  input.remove_prefix(copied);
  auto inside = [&memory](uint32_t address, size_t size) {
    return address >= MEMORY_BASE && address - MEMORY_BASE + uint64_t(size) <= memory.size();
  };
  GuestMemory guest{[&](uint32_t address, void* bytes, size_t size) {
                      if (!inside(address, size)) return false;
                      std::memcpy(bytes, memory.data() + (address - MEMORY_BASE), size);
                      return true;
                    },
                    [&](uint32_t address, const void* bytes, size_t size) {
                      if (!inside(address, size)) return false;
                      std::memcpy(memory.data() + (address - MEMORY_BASE), bytes, size);
                      return true;
                    }};
  KeptInput kept{nullptr, true, "input"};
  HostSettings host;
  host.input = &kept;
  SemihostingSession session = open_session(host, false);
  for (size_t i = 0; i < MAX_CALLS && input.size() >= 8; ++i, input.remove_prefix(8)) {
    SemihostingReply reply = semihosting_call(session, guest, *le32_at(input, 0), *le32_at(input, 4), i * 1000);
    if (reply.action != ServiceAction::resume) break;
  }
  close_session(session);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FILE* sink = std::fopen("/dev/null", "w");
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (size_t calls = input.find(calls_mark); calls != std::string_view::npos) {
    fuzz_semihosting(input.substr(calls + calls_mark.size()));
    input = input.substr(0, calls);
  }
  size_t mark = input.find(elf_mark);
  std::string_view bytes = input.substr(0, mark);

  StepResult<ModuleFile> module = parse_module(FileBytes(bytes.begin(), bytes.end()), "m.mod");
  if (failed(module)) return 0;
  write_info(module.value, sink);
  write_relocs(module.value, sink, sink);
  int status = write_check(module.value, nullptr, sink);
  if (status != 0 && status != 1) __builtin_trap();
  if (mark != std::string_view::npos) {
    ElfImage image = elf_image_from_bytes(input.substr(mark + elf_mark.size()), "m.elf");
    if (elf_problem(image).empty()) {
      ElfFile elf = read_elf_file(std::move(image));
      status = write_check(module.value, &elf, sink);
      if (status != 0 && status != 1) __builtin_trap();
    }
  }
  return 0;
}
