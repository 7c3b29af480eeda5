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
