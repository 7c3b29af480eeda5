#include "module_header.h"

#include "little_endian.h"

namespace {

// The prologue's code, words 5 to 36; L is the load address, I = L + 156 the image base.
constexpr uint32_t PROLOGUE_CODE[32] = {
    0xE92D00F0,  // PUSH {r4-r7}
    0xE24F4020,  // SUB r4, pc, #0x20        r4 = L
    0xE284509C,  // ADD r5, r4, #0x9C        r5 = I
    0xE5143008,  // LDR r3, [r4, #-8]        the two words below the module ...
    0xE5053008,  // STR r3, [r5, #-8]        ... are copied just below the image
    0xE5143004,  // LDR r3, [r4, #-4]
    0xE5053004,  // STR r3, [r5, #-4]
    0xE51F3034,  // LDR r3, [pc, #-0x34]     table start
    0xE0833005,  // ADD r3, r3, r5
    0xE51F4038,  // LDR r4, [pc, #-0x38]     table end
    0xE0844005,  // ADD r4, r4, r5
    0xE1530004,  // CMP r3, r4               relocation loop
    0xB4936004,  // LDRLT r6, [r3], #4       r6 = entry
    0xB7967005,  // LDRLT r7, [r6, r5]
    0xB0877005,  // ADDLT r7, r7, r5         add I to the named word
    0xB7867005,  // STRLT r7, [r6, r5]
    0xBAFFFFF9,  // BLT relocation loop
    0xE51F305C,  // LDR r3, [pc, #-0x5C]     table start
    0xE0833005,  // ADD r3, r3, r5
    0xE51F4060,  // LDR r4, [pc, #-0x60]     table end
    0xE51F6060,  // LDR r6, [pc, #-0x60]     .bss end
    0xE1540006,  // CMP r4, r6
    0xC1A04006,  // MOVGT r4, r6             clearing stops at the end of .bss
    0xE0844005,  // ADD r4, r4, r5
    0xE3A06000,  // MOV r6, #0
    0xE1530004,  // CMP r3, r4               clearing loop
    0xB4836004,  // STRLT r6, [r3], #4
    0xBAFFFFFC,  // BLT clearing loop
    0xE51F307C,  // LDR r3, [pc, #-0x7C]     entry offset
    0xE0833005,  // ADD r3, r3, r5
    0xE8BD00F0,  // POP {r4-r7}
    0xE12FFF13,  // BX r3                    bit 0 selects Thumb state
};

// Calls visit(number, field) for every word of the header, in word order.
template <typename Header, typename Visit>
void for_each_word(Header& header, Visit visit) {
  visit(0, header.branch_over_parameters);
  visit(1, header.reloc_table_start);
  visit(2, header.reloc_table_end);
  visit(3, header.bss_end);
  visit(4, header.entry_offset);
  for (int i = 0; i < 32; ++i) visit(5 + i, header.code[i]);
  visit(37, header.prefix_words[0]);
  visit(38, header.prefix_words[1]);
}

}  // namespace

ModuleHeader make_module_header(uint32_t reloc_table_start, uint32_t reloc_table_end,
                                uint32_t bss_end, uint32_t entry_offset) {
  ModuleHeader header{};
  header.branch_over_parameters = 0xEA000003;  // B to word 5
  header.reloc_table_start = reloc_table_start;
  header.reloc_table_end = reloc_table_end;
  header.bss_end = bss_end;
  header.entry_offset = entry_offset;
  for (int i = 0; i < 32; ++i) header.code[i] = PROLOGUE_CODE[i];
  return header;
}

std::array<uint32_t, MODULE_HEADER_WORDS> header_words(const ModuleHeader& header) {
  std::array<uint32_t, MODULE_HEADER_WORDS> words{};
  for_each_word(header, [&](int number, uint32_t field) { words[number] = field; });
  return words;
}

ModuleHeader header_from_words(const std::array<uint32_t, MODULE_HEADER_WORDS>& words) {
  ModuleHeader header{};
  for_each_word(header, [&](int number, uint32_t& field) { field = words[number]; });
  return header;
}

uint32_t header_word(const ModuleHeader& header, int word) { return header_words(header)[word]; }

std::array<unsigned char, MODULE_HEADER_SIZE> module_header_bytes(const ModuleHeader& header) {
  std::array<unsigned char, MODULE_HEADER_SIZE> bytes{};
  std::array<uint32_t, MODULE_HEADER_WORDS> words = header_words(header);
  for (int i = 0; i < MODULE_HEADER_WORDS; ++i) store_le32(bytes.data() + 4 * i, words[i]);
  return bytes;
}
