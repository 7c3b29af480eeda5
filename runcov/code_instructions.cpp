#include "code_instructions.h"

#include <algorithm>
#include <optional>

#include "arm_instructions.h"
#include "little_endian.h"
#include "symbol_table.h"

namespace {


enum class State { data, arm, thumb };

// A mapping symbol's state: "$a", "$t", "$d", or with a suffix after a dot.
std::optional<State> mapping_state(std::string_view name) {
  if (name.size() < 2 || name[0] != '$' || (name.size() > 2 && name[2] != '.')) return std::nullopt;
  if (name[1] == 'a') return State::arm;
  if (name[1] == 't') return State::thumb;
  if (name[1] == 'd') return State::data;
  return std::nullopt;
}

struct StateChange {
  uint32_t address;
  State state;
};

// The instructions of [start, end) of a section in one state; the IT state goes on across it.
void decode_stretch(std::string_view bytes, uint32_t section_address, uint32_t start, uint32_t end, State state,
                    std::vector<CodeInstruction>& out) {
  int it_left = 0;  // instructions still under the last IT
  for (uint32_t at = start; at < end;) {
    size_t offset = at - section_address;
    if (state == State::arm) {
      std::optional<uint32_t> word = le32_at(bytes, offset);
      if (!word) return;
      out.push_back({at, 4, is_conditional_arm_branch(*word)});
      at += 4;
      continue;
    }
    std::optional<uint16_t> first = le16_at(bytes, offset);
    if (!first) return;
    bool wide = is_wide_thumb(*first);
    std::optional<uint16_t> second = wide ? le16_at(bytes, offset + 2) : std::optional<uint16_t>(0);
    if (!second) return;
    out.push_back({at, static_cast<uint8_t>(wide ? 4 : 2), is_conditional_thumb_branch(*first, *second, it_left > 0)});
    if (it_left > 0) --it_left;
    // IT: the mask's lowest set bit says how many instructions follow it, from 1 to 4.
    if ((*first & 0xFF00) == 0xBF00 && (*first & 0xF) != 0) it_left = 4 - __builtin_ctz(*first & 0xF);
    at += wide ? 4 : 2;
  }
}

}  // namespace

bool is_conditional_arm_branch(uint32_t word) {
  uint32_t condition = word >> 28;
  if (condition >= 0xE) return false;  // always, or the unconditional space
  if ((word & 0x0E000000) == 0x0A000000) return true;       // B, BL
  if ((word & 0x0FFFFFD0) == 0x012FFF10) return true;       // BX, BLX register
  bool load = (word & 0x00100000) != 0;
  bool to_pc = ((word >> 12) & 0xF) == 15;
  if ((word & 0x0E000000) == 0x08000000) return load && (word & 0x8000) != 0;  // LDM with the pc
  if ((word & 0x0C000000) == 0x04000000)                                        // LDR (not media)
    return load && to_pc && !((word & 0x02000010) == 0x02000010) && (word & 0x00400000) == 0;
  if ((word & 0x0C000000) == 0) {  // data processing; not multiplies, extra loads, misc
    uint32_t opcode = (word >> 21) & 0xF;
    bool extra = (word & 0x02000090) == 0x00000090;
    bool compare_or_misc = opcode >= 8 && opcode <= 11;
    return to_pc && !extra && !compare_or_misc;
  }
  return false;
}

bool is_conditional_thumb_branch(uint16_t first, uint16_t second, bool in_it_block) {
  if (!is_wide_thumb(first)) {
    if ((first & 0xF000) == 0xD000) return (first & 0x0F00) < 0x0E00;  // B<cond>; not UDF, SVC
    if ((first & 0xF500) == 0xB100) return true;                      // CBZ, CBNZ
    if (!in_it_block) return false;
    if ((first & 0xFF00) == 0x4700) return true;                      // BX, BLX
    if ((first & 0xFF00) == 0xBD00) return true;                      // POP with the pc
    if ((first & 0xF800) == 0xE000) return true;                      // B
    // ADD and MOV of high registers into the pc
    return ((first & 0xFF00) == 0x4400 || (first & 0xFF00) == 0x4600) && (first & 0x87) == 0x87;
  }
  if ((first & 0xF800) == 0xF000 && (second & 0xD000) == 0x8000)  // B<cond>.W
    return ((first >> 6) & 0xE) != 0xE;
  if (!in_it_block) return false;
  if ((first & 0xF800) == 0xF000 && (second & 0xC000) == 0xC000) return true;  // BL, BLX
  if ((first & 0xF800) == 0xF000 && (second & 0xD000) == 0x9000) return true;  // B.W
  if ((first & 0xFE50) == 0xE810) return (second & 0x8000) != 0;              // LDM, POP.W with the pc
  if ((first & 0xFF70) == 0xF850) return (second >> 12) == 15;               // LDR.W into the pc
  return (first & 0xFFF0) == 0xE8D0 && (second & 0xFFE0) == 0xF000;           // TBB, TBH
}

std::vector<CodeInstruction> code_instructions(const ElfFile& elf) {
  std::vector<CodeInstruction> instructions;
  const SymbolTable& table = elf.symbols;
  for (const IndexedSection& section : elf.sections) {
    const SectionHeader& header = section.header;
    if ((header.sh_flags & SHF_EXECINSTR) == 0 || header.sh_type == SHT_NOBITS || section.contents.empty()) continue;
    std::vector<StateChange> changes;
    for (const SymbolRecord& symbol : table.symbols)
      if (symbol.shndx == section.index)
        if (std::optional<State> state = mapping_state(symbol.name)) changes.push_back({symbol.value, *state});
    std::stable_sort(changes.begin(), changes.end(),
                     [](const StateChange& a, const StateChange& b) { return a.address < b.address; });
    uint32_t section_end = header.sh_addr + static_cast<uint32_t>(section.contents.size());
    for (size_t i = 0; i < changes.size(); ++i) {
      uint32_t start = std::max(changes[i].address, header.sh_addr);
      uint32_t end = i + 1 < changes.size() ? changes[i + 1].address : section_end;
      if (changes[i].state != State::data && start < std::min(end, section_end))
        decode_stretch(section.contents, header.sh_addr, start, std::min(end, section_end), changes[i].state,
                       instructions);
    }
  }
  std::sort(instructions.begin(), instructions.end(),
            [](const CodeInstruction& a, const CodeInstruction& b) { return a.address < b.address; });
  return instructions;
}
