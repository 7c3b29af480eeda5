/*
 * Builds the profile's function table from an ELF. Each function symbol of an executable section,
 * kept one per address, gets an end (its size, or up to the next symbol within its section), a
 * demangled name, and a file and line from the DWARF entry at its address, else from the line
 * range covering it. Files and line ranges shift up by one so that index 0 is the unknown file,
 * and the first two functions are the prologue and the unsymboled code. function_at then
 * binary-searches the address-ordered rest, and source_place maps a link address to its line.
 */
#include "code_functions.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>

#include "elf_sections.h"

namespace {

// A C++ name as the source writes it; any other name as it stands.
std::string demangled(const std::string& name) {
  // Only Itanium-mangled names begin with _Z, so any other name skips the demangler.
  if (!name.starts_with("_Z")) return name;
  int status = 0;
  // __cxa_demangle returns a malloc'd string that free releases; when it fails it returns null
  // with a nonzero status, and the raw name stands.
  std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                   &std::free);
  return status == 0 && text ? std::string(text.get()) : name;
}

// An index counts as code only when some section has it, is allocated and carries SHF_EXECINSTR.
bool is_code_section(const ElfFile& elf, uint16_t index) {
  for (const IndexedSection& section : elf.sections)
    if (section.index == index) return is_allocated(section) && (section.header.sh_flags & SHF_EXECINSTR) != 0;
  return false;
}

// The end of the executable section that holds a link address, for a symbol without a size.
uint32_t section_end(const ElfFile& elf, uint16_t index) {
  // function_symbols checks the index with is_code_section first, so the 0 for a missing index is
  // not reached from there.
  for (const IndexedSection& section : elf.sections)
    if (section.index == index) return section.header.sh_addr + section.header.sh_size;
  return 0;
}

struct Candidate {
  uint32_t start;
  uint32_t size;
  uint32_t limit;  // the end of its section
  std::string name;
};

// The function symbols of executable sections, one per address.
std::vector<Candidate> function_symbols(const ElfFile& elf, const SourceLines& lines) {
  std::map<uint32_t, std::string> dwarf_names;
  for (const SourceFunction& function : lines.functions) dwarf_names.emplace(function.entry, function.name);
  std::map<uint32_t, Candidate> by_address;
  for (const SymbolRecord& symbol : elf.symbols.symbols) {
    if (symbol.type != STT_FUNC || !in_a_section(symbol) || symbol.name.empty()) continue;
    if (!is_code_section(elf, symbol.shndx)) continue;
    // Bit 0 marks a Thumb symbol; clearing it puts a function's symbols at the address its code
    // starts at.
    Candidate candidate{symbol.value & ~1u, symbol.size, section_end(elf, symbol.shndx), std::string(symbol.name)};
    auto [at, fresh] = by_address.try_emplace(candidate.start, candidate);
    if (fresh) continue;
    auto named = dwarf_names.find(candidate.start);
    bool dwarf_says = named != dwarf_names.end() && named->second == candidate.name;
    bool dwarf_said = named != dwarf_names.end() && named->second == at->second.name;
    // A later symbol at a taken address replaces the kept one when DWARF gives its name, or, when
    // DWARF gives neither name, when it sorts first: with no DWARF entry, "b" then "a" at one
    // address keeps "a".
    if (dwarf_says || (!dwarf_said && candidate.name < at->second.name)) at->second = candidate;
  }
  std::vector<Candidate> symbols;
  // The map's order leaves the result ascending by start, which the next-symbol end and
  // function_at's binary search rely on.
  for (auto& [address, candidate] : by_address) symbols.push_back(std::move(candidate));
  return symbols;
}

}  // namespace

CodeFunctions code_functions(const ElfFile& elf, const SourceLines& lines) {
  CodeFunctions functions;
  functions.files.push_back(UNKNOWN_FILE_NAME);
  functions.files.insert(functions.files.end(), lines.files.begin(), lines.files.end());
  for (LineRange range : lines.ranges) {
    // Moves each range's file past the unknown file at index 0.
    range.file += 1;
    functions.lines.push_back(range);
  }
  // These two take the indices PROLOGUE_FUNCTION and UNSYMBOLED_FUNCTION, with an empty code
  // range.
  functions.functions.push_back({PROLOGUE_NAME, UNKNOWN_FILE, 0, 0, 0});
  functions.functions.push_back({UNSYMBOLED_NAME, UNKNOWN_FILE, 0, 0, 0});

  std::map<uint32_t, const SourceFunction*> dwarf_functions;
  for (const SourceFunction& function : lines.functions) dwarf_functions.emplace(function.entry, &function);
  std::vector<Candidate> symbols = function_symbols(elf, lines);
  for (size_t i = 0; i < symbols.size(); ++i) {
    const Candidate& symbol = symbols[i];
    uint32_t next = i + 1 < symbols.size() ? symbols[i + 1].start : symbol.limit;
    // Without a size a symbol reaches the next one's start, never past its section's end nor
    // before its own start: start 0x100, next 0x180, limit 0x140 gives end 0x140.
    uint32_t end = symbol.size > 0 ? symbol.start + symbol.size : std::max(symbol.start, std::min(next, symbol.limit));
    CodeFunction function{demangled(symbol.name), UNKNOWN_FILE, 0, symbol.start, end};
    if (auto known = dwarf_functions.find(symbol.start); known != dwarf_functions.end()) {
      // DWARF file indices shift by one, as the line ranges' did.
      function.file = known->second->file + 1;
      function.line = known->second->line;
    } else if (const LineRange* range = line_range_at(functions.lines, symbol.start)) {
      function.file = range->file;
      function.line = range->line;
    }
    functions.functions.push_back(std::move(function));
  }
  return functions;
}

uint32_t function_at(const CodeFunctions& functions, uint32_t link_address) {
  const std::vector<CodeFunction>& all = functions.functions;
  // The search skips the two functions that have no code.
  auto first = all.begin() + 2;
  auto after = std::upper_bound(first, all.end(), link_address,
                                [](uint32_t a, const CodeFunction& f) { return a < f.start; });
  // upper_bound finds the first function starting beyond the address; only the one before it can
  // hold the address, and then only below its end.
  if (after != first && link_address < (after - 1)->end) return static_cast<uint32_t>(after - 1 - all.begin());
  return UNSYMBOLED_FUNCTION;
}

SourcePlace source_place(const CodeFunctions& functions, uint32_t link_address, uint32_t function) {
  // The prologue has no source lines.
  if (function == PROLOGUE_FUNCTION) return {UNKNOWN_FILE, 0};
  if (const LineRange* range = line_range_at(functions.lines, link_address)) return {range->file, range->line};
  return {functions.functions[function].file, 0};
}
