#include "linker_stubs.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

#include "elf_sections.h"
#include "module_sections.h"
#include "formatted.h"

namespace {

// The longest stub that loads an address (a Thumb-to-ARM long branch on ARMv4T) is this long;
// a stub symbol without a size is taken to reach that far.
constexpr uint32_t LONGEST_STUB = 16;
// However large a stub symbol claims to be, no more of it is searched for its address word.
constexpr uint32_t STUB_SEARCH_LIMIT = 64;

constexpr std::string_view STUB_PREFIX = "__";
constexpr std::string_view STUB_SUFFIXES[] = {"_from_arm", "_from_thumb", "_veneer"};

struct MappingSymbol {
  uint32_t address = 0;
  uint16_t shndx = 0;
  bool data = false;  // $d; $a and $t mark code
};

struct AddressRange {
  uint32_t start = 0;
  uint32_t end = 0;  // one past the last byte
};

// $a, $t and $d, also with a suffix after a point ($d.realdata).
std::optional<MappingSymbol> mapping_symbol(const SymbolRecord& symbol) {
  std::string_view name = symbol.name;
  if (name.size() < 2 || name[0] != '$' || (name.size() > 2 && name[2] != '.')) return std::nullopt;
  if (name[1] != 'a' && name[1] != 't' && name[1] != 'd') return std::nullopt;
  return MappingSymbol{symbol.value, symbol.shndx, name[1] == 'd'};
}

// The function a stub leads to, from the stub's name: NAME of __NAME_from_arm, __NAME_veneer, ...
std::optional<std::string_view> stub_target(std::string_view name) {
  if (!name.starts_with(STUB_PREFIX)) return std::nullopt;
  for (std::string_view suffix : STUB_SUFFIXES) {
    if (name.size() > STUB_PREFIX.size() + suffix.size() && name.ends_with(suffix))
      return name.substr(STUB_PREFIX.size(), name.size() - STUB_PREFIX.size() - suffix.size());
  }
  return std::nullopt;
}

// The section a stub lies in, when the module holds its bytes (allocated, with contents).
const SectionHeader* copied_section(const std::vector<IndexedSection>& sections, uint16_t shndx) {
  if (shndx == SHN_UNDEF || shndx >= SHN_LORESERVE) return nullptr;
  const IndexedSection* section = section_by_index(sections, shndx);
  if (!section || !copied_into_module(section->header)) return nullptr;
  return &section->header;
}

// Where the code of allocated sections lies, for stubs whose target has no symbol of its name.
std::vector<AddressRange> code_ranges(const std::vector<IndexedSection>& sections) {
  std::vector<AddressRange> ranges;
  for (const IndexedSection& indexed : sections) {
    const SectionHeader& section = indexed.header;
    if ((section.sh_flags & SHF_ALLOC) && (section.sh_flags & SHF_EXECINSTR))
      ranges.push_back({section.sh_addr, section.sh_addr + std::min(section.sh_size, ~section.sh_addr)});
  }
  return ranges;
}

// Whether a stub's word holds the absolute address of its target (bit 0 selecting Thumb state),
// rather than an offset from the stub, as the position-independent stubs hold.
bool holds_target_address(uint32_t word, std::string_view target,
                          const std::vector<std::pair<std::string_view, uint32_t>>& values_by_name,
                          const std::vector<AddressRange>& code) {
  uint32_t address = word & ~1u;
  auto named = std::equal_range(values_by_name.begin(), values_by_name.end(), std::pair(target, uint32_t{0}),
                                [](const auto& a, const auto& b) { return a.first < b.first; });
  if (named.first != named.second)
    return std::any_of(named.first, named.second, [&](const auto& entry) { return (entry.second & ~1u) == address; });
  return std::any_of(code.begin(), code.end(),
                     [&](const AddressRange& range) { return address >= range.start && address < range.end; });
}

}  // namespace

std::vector<LinkerStub> find_unrelocated_stubs(const ElfFile& elf, std::span<const uint32_t> relocated_offsets) {
  const ElfImage& image = elf.image;
  const std::vector<IndexedSection>& sections = elf.sections;
  const std::vector<SymbolRecord>& symbols = elf.symbols.symbols;
  // Most programs have no stub at all; they pay for nothing more than the symbol scan.
  if (std::none_of(symbols.begin(), symbols.end(), [](const SymbolRecord& s) { return stub_target(s.name).has_value(); }))
    return {};

  std::vector<MappingSymbol> mapping;
  std::vector<std::pair<std::string_view, uint32_t>> values_by_name;
  for (const SymbolRecord& symbol : symbols) {
    if (std::optional<MappingSymbol> map = mapping_symbol(symbol)) mapping.push_back(*map);
    else if (!symbol.name.empty()) values_by_name.emplace_back(symbol.name, symbol.value);
  }
  auto by_place = [](const MappingSymbol& a, const MappingSymbol& b) {
    return a.shndx != b.shndx ? a.shndx < b.shndx : a.address < b.address;
  };
  std::sort(mapping.begin(), mapping.end(), by_place);
  std::sort(values_by_name.begin(), values_by_name.end());
  std::vector<AddressRange> code = code_ranges(sections);

  // Every word of a stub's data that holds its target's address, stub by stub in symbol order.
  std::vector<LinkerStub> candidates;
  for (const SymbolRecord& symbol : symbols) {
    std::optional<std::string_view> target = stub_target(symbol.name);
    if (!target) continue;
    const SectionHeader* section = copied_section(sections, symbol.shndx);
    if (!section) continue;
    // The stub's bytes, cut to its section; the value's bit 0 marks a Thumb stub.
    uint64_t start = symbol.value & ~1u;
    uint64_t end = start + std::min(symbol.size ? symbol.size : LONGEST_STUB, STUB_SEARCH_LIMIT);
    uint64_t section_end = uint64_t{section->sh_addr} + section->sh_size;
    if (start < section->sh_addr || start >= section_end) continue;
    end = std::min(end, section_end);

    // Each $d within the stub starts data that runs to the next mapping symbol or the stub's end.
    auto map = std::lower_bound(mapping.begin(), mapping.end(),
                                MappingSymbol{static_cast<uint32_t>(start), symbol.shndx, false}, by_place);
    for (; map != mapping.end() && map->shndx == symbol.shndx && map->address < end; ++map) {
      if (!map->data) continue;
      auto next = std::next(map);
      uint64_t data_end = next != mapping.end() && next->shndx == symbol.shndx ? std::min<uint64_t>(end, next->address) : end;
      for (uint64_t at = map->address; at + 4 <= data_end; at += 4) {
        std::optional<uint32_t> word = read_u32(image, uint64_t{section->sh_offset} + (at - section->sh_addr));
        if (word && holds_target_address(*word, *target, values_by_name, code))
          candidates.push_back({std::string(symbol.name), static_cast<uint32_t>(start), static_cast<uint32_t>(at), *word});
      }
    }
  }

  // One pass over the table marks the candidates it relocates.
  std::vector<uint32_t> candidate_offsets;
  for (const LinkerStub& candidate : candidates) candidate_offsets.push_back(candidate.word_offset);
  std::sort(candidate_offsets.begin(), candidate_offsets.end());
  std::vector<uint32_t> relocated;
  for (uint32_t offset : relocated_offsets)
    if (std::binary_search(candidate_offsets.begin(), candidate_offsets.end(), offset)) relocated.push_back(offset);
  std::sort(relocated.begin(), relocated.end());

  // A stub is reported once, with its first address word that is not relocated.
  std::vector<LinkerStub> stubs;
  for (LinkerStub& candidate : candidates) {
    if (std::binary_search(relocated.begin(), relocated.end(), candidate.word_offset)) continue;
    if (!stubs.empty() && stubs.back().name == candidate.name && stubs.back().stub_offset == candidate.stub_offset)
      continue;
    stubs.push_back(std::move(candidate));
  }
  std::stable_sort(stubs.begin(), stubs.end(),
                   [](const LinkerStub& a, const LinkerStub& b) { return a.stub_offset < b.stub_offset; });
  return stubs;
}

std::string stub_description(const LinkerStub& stub) {
  // A name from a damaged file must not break the line.
  std::string name = stub.name;
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return formatted("linker stub \"%s\" at image offset 0x%08x jumps to link address 0x%08x "
                   "through an unrelocated word at 0x%08x; use ld option \"--pic-veneer\"",
                   name.c_str(), stub.stub_offset, stub.word, stub.word_offset);
}
