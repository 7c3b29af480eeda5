#include "module_fixture.h"

#include "module_header.h"

namespace {

void append_word(std::string& bytes, uint32_t word) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(word >> (8 * i)));
}

}  // namespace

std::string module_file(const ModuleParts& parts) {
  auto header = module_header_bytes(make_module_header(parts.reloc_table_start, parts.reloc_table_end,
                                                       parts.bss_end, parts.entry_offset));
  std::string bytes(header.begin(), header.end());
  for (uint32_t word : parts.image) append_word(bytes, word);
  return bytes;
}

ModuleParts answer_module() {
  return {0x14, 0x18, 0x1c, 0x00,
          {
              0xE59F0004,  // 0x00 LDR r0, [pc, #4]   the literal at 0x0c
              0xE5900000,  // 0x04 LDR r0, [r0]
              0xE12FFF1E,  // 0x08 BX lr
              0x00000010,  // 0x0c the address of the answer, relocated at load time
              0x0000002A,  // 0x10 42
              0x0000000C,  // 0x14 .bss: the table's one entry
              0x00000000,  // 0x18
          }};
}

ModuleParts answer_module_with_table(const std::vector<uint32_t>& entries) {
  ModuleParts parts = answer_module();
  parts.image.resize(5);  // code, literal and answer; the table follows at 0x14
  parts.reloc_table_start = 0x14;
  parts.reloc_table_end = 0x14 + 4 * static_cast<uint32_t>(entries.size());
  parts.bss_end = parts.reloc_table_end;
  parts.image.insert(parts.image.end(), entries.begin(), entries.end());
  return parts;
}

std::string with_word(std::string module, size_t word_index, uint32_t word) {
  for (int i = 0; i < 4; ++i) module[word_index * 4 + i] = static_cast<char>(word >> (8 * i));
  return module;
}

// ARM: SYS_WRITE0 of "hi\n", then SYS_EXIT_EXTENDED with exit(3), each through SVC 0x123456;
// the addresses are pc-relative, so the module needs no table entry.
ModuleParts arm_exit_module() {
  return {0x30, 0x30, 0x34, 0x00,
          {
              0xE3A00004,  // 0x00 MOV r0, #4 (SYS_WRITE0)
              0xE28F1014,  // 0x04 ADD r1, pc, #0x14: "hi\n" at 0x20
              0xEF123456,  // 0x08 SVC 0x123456
              0xE3A00020,  // 0x0c MOV r0, #0x20 (SYS_EXIT_EXTENDED)
              0xE28F1010,  // 0x10 ADD r1, pc, #0x10: the block at 0x28
              0xEF123456,  // 0x14 SVC 0x123456
              0xE12FFF1E,  // 0x18 BX lr
              0,
              0x000A6968,  // 0x20 "hi\n"
              0,
              0x00020026,  // 0x28 ADP_Stopped_ApplicationExit
              3,           // 0x2c the status
              0,           // 0x30 .bss
          }};
}

// Thumb: the same, SYS_WRITE0 through BKPT 0xAB (after which the program goes on) and the exit
// through SVC 0xAB.
ModuleParts thumb_exit_module() {
  return {0x20, 0x20, 0x24, 0x01,
          {
              0xA1032004,  // 0x00 MOVS r0, #4; 0x02 ADR r1, 0x10
              0x2020BEAB,  // 0x04 BKPT 0xAB; 0x06 MOVS r0, #0x20
              0xDFABA103,  // 0x08 ADR r1, 0x18; 0x0a SVC 0xAB
              0x46C04770,  // 0x0c BX lr; NOP
              0x000A6968,  // 0x10 "hi\n"
              0,
              0x00020026,  // 0x18 ADP_Stopped_ApplicationExit
              3,           // 0x1c the status
              0,           // 0x20 .bss
          }};
}
