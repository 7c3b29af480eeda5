/*
 * Builds, once per ELF, what the memory checks look up by link address, and answers those lookups.
 * allocator_and_string_functions finds the allocator entries by exact name and the string
 * functions by name prefix. memcheck_sources_of adds the read-only sections and the heap symbol,
 * and read_memcheck_sources adds the line tables when the ELF has them. Every range vector is
 * sorted by start, which range_at's binary search needs. The naming helpers combine the symbols
 * and line tables into the places shown in error lines.
 */
#include "memcheck_sources.h"

#include <algorithm>
#include <elf.h>
#include <filesystem>
#include <utility>

#include "elf_sections.h"

namespace {

// first_argument is the index of the register that holds the call's first real argument.
struct AllocatorName {
  const char* name;
  AllocatorCall call;
  int first_argument;
};

// Matched by exact name. Each _r form passes the reentrancy structure in r0, so its first argument
// is in r1.
constexpr AllocatorName ALLOCATOR_NAMES[] = {
    {"malloc", AllocatorCall::malloc, 0},          {"_malloc_r", AllocatorCall::malloc, 1},
    {"free", AllocatorCall::free, 0},              {"_free_r", AllocatorCall::free, 1},
    {"realloc", AllocatorCall::realloc, 0},        {"_realloc_r", AllocatorCall::realloc, 1},
    {"calloc", AllocatorCall::calloc, 0},          {"_calloc_r", AllocatorCall::calloc, 1},
    {"memalign", AllocatorCall::memalign, 0},      {"_memalign_r", AllocatorCall::memalign, 1},
    {"malloc_usable_size", AllocatorCall::usable_size, 0}, {"_malloc_usable_size_r", AllocatorCall::usable_size, 1},
    // operator new and new[], delete and delete[] (with and without the size): the block's site is
    // then the C++ code that asked, not the runtime's own call of malloc.
    {"_Znwj", AllocatorCall::malloc, 0},           {"_Znaj", AllocatorCall::malloc, 0},
    {"_ZdlPv", AllocatorCall::free, 0},            {"_ZdaPv", AllocatorCall::free, 0},
    {"_ZdlPvj", AllocatorCall::free, 0},           {"_ZdaPvj", AllocatorCall::free, 0},
};

// newlib's string and memory functions read whole aligned words, past a string's end too.
bool is_string_function(std::string_view name) {
  // A match is by prefix alone, so strlen, memcpy, stpcpy and __aeabi_memset all qualify.
  static constexpr std::string_view PREFIXES[] = {"str", "mem", "stp", "__aeabi_mem", "_str", "_mem"};
  return std::any_of(std::begin(PREFIXES), std::end(PREFIXES),
                     [&](std::string_view prefix) { return name.starts_with(prefix); });
}

}  // namespace

MemcheckSources allocator_and_string_functions(const SymbolTable& symbols) {
  MemcheckSources sources;
  for (const SymbolRecord& symbol : symbols.symbols) {
    // Only function symbols that lie in a section count. Bit 0 is cleared because it marks Thumb
    // code and is not part of the address.
    if (symbol.type != STT_FUNC || !in_a_section(symbol)) continue;
    const uint32_t address = symbol.value & ~1u;
    // Every symbol with a known name adds its own entry, so two symbols with the same name give
    // two entries.
    for (const AllocatorName& known : ALLOCATOR_NAMES)
      if (symbol.name == known.name) sources.allocator.push_back({address, known.call, known.first_argument});
    // A size of zero would make an empty range, so such symbols are skipped.
    if (is_string_function(symbol.name) && symbol.size != 0)
      sources.string_functions.push_back({address, address + symbol.size, true});
  }
  // range_at relies on this order by start.
  std::sort(sources.string_functions.begin(), sources.string_functions.end(),
            [](const LinkRange& a, const LinkRange& b) { return a.start < b.start; });
  return sources;
}

MemcheckSources memcheck_sources_of(const ElfFile& elf) {
  MemcheckSources sources = allocator_and_string_functions(elf.symbols);
  for (const IndexedSection& section : elf.sections) {
    const auto& header = section.header;
    // Keeps allocated, non-writable, non-empty sections. Their code flag comes from SHF_EXECINSTR.
    if (!is_allocated(section) || (header.sh_flags & SHF_WRITE) || header.sh_size == 0) continue;
    sources.read_only.push_back({header.sh_addr, header.sh_addr + header.sh_size, (header.sh_flags & SHF_EXECINSTR) != 0});
  }
  std::sort(sources.read_only.begin(), sources.read_only.end(),
            [](const LinkRange& a, const LinkRange& b) { return a.start < b.start; });
  // When several zelk_heap symbols qualify, the last one found is kept.
  for (const SymbolRecord& symbol : elf.symbols.symbols)
    if (symbol.name == "zelk_heap" && in_a_section(symbol) && symbol.size != 0)
      sources.heap = LinkRange{symbol.value, symbol.value + symbol.size, false};
  sources.symbols = elf_symbols(elf);
  return sources;
}

StepResult<MemcheckSources> read_memcheck_sources(const std::string& elf_path, const ElfFile& elf) {
  MemcheckSources sources = memcheck_sources_of(elf);
  // Without line tables (no -g), places are named by their symbols alone.
  StepResult<SourceLines> lines = read_source_lines(elf_path, elf.symbols);
  // Failing to read the line tables does not fail the step: lines stays empty and the message is
  // "".
  if (!failed(lines)) sources.lines = std::move(lines.value);
  return {std::move(sources), ""};
}

std::string source_line_at(const MemcheckSources& sources, uint32_t link_address) {
  const LineRange* range = line_range_at(sources.lines.ranges, link_address);
  // A file index beyond the file list is treated as having no line.
  if (!range || range->file >= sources.lines.files.size()) return "";
  return std::filesystem::path(sources.lines.files[range->file]).filename().string() + ":" +
         std::to_string(range->line);
}

bool own_code_at(const MemcheckSources& sources, uint32_t link_address) {
  const LineRange* range = line_range_at(sources.lines.ranges, link_address);
  if (!range || range->file >= sources.lines.files.size()) return false;
  // Any file path containing none of these parts counts as the program's own.
  static constexpr std::string_view LIBRARY_SOURCES[] = {"/newlib/", "/libgloss/", "/libstdc++-v3/", "/libgcc/"};
  const std::string& file = sources.lines.files[range->file];
  return std::none_of(std::begin(LIBRARY_SOURCES), std::end(LIBRARY_SOURCES),
                      [&](std::string_view part) { return file.find(part) != std::string::npos; });
}

std::string symbol_name_at(const MemcheckSources& sources, uint32_t link_address) {
  std::string name = symbol_at_or_before(sources.symbols, link_address);
  // Everything from the first '+' is dropped, so main+12 becomes main. A name without '+' is kept
  // whole.
  return name.substr(0, name.find('+'));
}

std::string place_at(const MemcheckSources& sources, uint32_t link_address) {
  std::string name = symbol_name_at(sources, link_address);
  std::string line = source_line_at(sources, link_address);
  if (line.empty()) return name;
  return name.empty() ? line : name + " (" + line + ")";
}

const LinkRange* range_at(const std::vector<LinkRange>& ranges, uint32_t address) {
  // upper_bound returns the first range that starts after the address, so the one before it is the
  // last range starting at or before it. For ranges [0x100,0x200) and [0x300,0x400), address 0x250
  // picks the first range, fails the end test and gives null.
  auto after = std::upper_bound(ranges.begin(), ranges.end(), address,
                                [](uint32_t value, const LinkRange& range) { return value < range.start; });
  if (after == ranges.begin()) return nullptr;
  const LinkRange& range = *std::prev(after);
  return address < range.end ? &range : nullptr;
}
