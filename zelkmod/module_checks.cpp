/*
 * Finds problems in a ZELK module, either on its own or against the ELF it was linked from, as a
 * list of errors and warnings with messages. check_module compares the header's prologue words
 * with the standard ones, tests the parameter words against the image size and checks each
 * relocation table entry. check_module_against_elf compares the header with the ELF's entry and
 * .bss, each copied section byte for byte, and the table with the ELF's R_ARM_ABS32 records, then
 * adds link problems and unrelocated stubs. No check stops at the first problem, and
 * problem_summary and has_errors condense the list.
 */
#include "module_checks.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include "elf_sections.h"
#include "elf_symbols.h"
#include "formatted.h"
#include "link_checks.h"
#include "linker_stubs.h"
#include "little_endian.h"
#include "module_sections.h"
#include "relocation_records.h"

namespace {

// Problems are kept in the order the checks find them.
void add(std::vector<Problem>& problems, Severity severity, std::string message) {
  problems.push_back({severity, std::move(message)});
}

// Every offset here is an image offset and size is the image's length. Each test runs on its own,
// so one bad word can raise several problems.
void check_parameter_words(const ModuleHeader& header, uint32_t size,
                           std::vector<Problem>& problems) {
  const uint32_t start = header.reloc_table_start, end = header.reloc_table_end;
  const uint32_t bss_end = header.bss_end, entry = header.entry_offset;
  const Severity e = Severity::error;
  if (start % 4 != 0)
    add(problems, e, formatted("table start 0x%08x (reloc_table_start) is not word-aligned", start));
  if (end % 4 != 0)
    add(problems, e, formatted("table end 0x%08x (reloc_table_end) is not word-aligned", end));
  if (start > end)
    add(problems, e,
        formatted("table start 0x%08x lies after table end 0x%08x: the prologue relocates nothing",
               start, end));
  // An empty table in an empty .bss names no byte: the file may end before it.
  const bool nothing_there = start == end && end == bss_end;
  if (start > size && !nothing_there)
    add(problems, e, formatted("table start 0x%08x lies outside the image (0x%x bytes)", start, size));
  if (end > size && !nothing_there)
    add(problems, e, formatted("table end 0x%08x lies outside the image (0x%x bytes)", end, size));
  if (bss_end > size && !nothing_there)
    add(problems, e,
        formatted(".bss end 0x%08x (bss_end) lies outside the image (0x%x bytes)", bss_end, size));
  // A table longer than .bss is no fault: the file holds its words and nothing reads them.
  if (bss_end < start)
    add(problems, e,
        formatted(".bss end 0x%08x lies before the table start 0x%08x", bss_end, start));
  // Bit 0 marks Thumb, so it is masked off before the bounds test: entry 0x101 in a 0x100-byte
  // image gives 0x100 >= 0x100, which is outside. An ARM entry must also be a multiple of 4.
  if ((entry & ~1u) >= size)
    add(problems, e,
        formatted("entry offset 0x%08x (entry_offset) lies outside the image (0x%x bytes)", entry,
               size));
  else if (!is_thumb_entry(entry) && entry % 4 != 0)
    add(problems, e,
        formatted("entry offset 0x%08x is ARM code (bit 0 clear) but not word-aligned", entry));
}

void check_entries(const std::vector<uint32_t>& entries, const ModuleHeader& header,
                   std::string_view image, std::vector<Problem>& problems) {
  const uint32_t size = static_cast<uint32_t>(image.size());
  // The first entry that names each offset, found through one sorted copy.
  std::vector<std::pair<uint32_t, size_t>> sorted;
  sorted.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) sorted.push_back({entries[i], i});
  std::sort(sorted.begin(), sorted.end());
  std::vector<size_t> first(entries.size());
  for (size_t i = 0; i < sorted.size(); ++i)
    first[sorted[i].second] =
        i > 0 && sorted[i - 1].first == sorted[i].first ? first[sorted[i - 1].second] : sorted[i].second;

  for (size_t i = 0; i < entries.size(); ++i) {
    const uint32_t offset = entries[i];
    bool usable = true;
    if (offset % 4 != 0) {
      add(problems, Severity::error,
          formatted("table entry %zu names image offset 0x%08x, which is not word-aligned: on ARMv5 "
                 "the prologue's word load from it rotates the word, and the fix-up corrupts it",
                 i, offset));
      usable = false;
    }
    // Testing offset > size first keeps size - offset from wrapping. The whole four-byte word must
    // fit inside the image.
    if (offset > size || size - offset < 4) {
      add(problems, Severity::error,
          formatted("table entry %zu names image offset 0x%08x, outside the image (0x%x bytes)", i,
                 offset, size));
      usable = false;
    } else if (offset < header.reloc_table_end && offset + 4 > header.reloc_table_start) {
      add(problems, Severity::error,
          formatted("table entry %zu names image offset 0x%08x, inside the table itself", i, offset));
      usable = false;
    }
    if (first[i] != i) {
      add(problems, Severity::error,
          formatted("table entry %zu names image offset 0x%08x, as entry %zu does: the base is "
                 "added to that word twice",
                 i, offset, first[i]));
      usable = false;
    }
    // A usable entry lies whole inside the image, so le32_at has a word to return. A duplicate is
    // skipped, so its word is judged only once.
    if (!usable) continue;
    uint32_t word = *le32_at(image, offset);
    // This is only a warning. A word equal to size, one past the image's end, passes.
    if (word > size)
      add(problems, Severity::warning,
          formatted("table entry %zu: the word at image offset 0x%08x holds 0x%08x, which points "
                 "outside the image (0x%x bytes)",
                 i, offset, word, size));
  }
}

void compare_sections(std::string_view image, const ElfFile& elf, std::vector<Problem>& problems) {
  for (const IndexedSection& section : elf.sections) {
    // Only allocated sections that are copied into the module are compared; all other sections are
    // not in the image.
    if (!is_allocated(section) || !copied_into_module(section.header)) continue;
    const char* name = section.name.empty() ? "(unnamed)" : section.name.c_str();
    std::optional<std::string_view> contents = section_contents(elf.image, section.header);
    if (!contents) {
      add(problems, Severity::error,
          formatted("the contents of the ELF's section %s lie outside the ELF file", name));
      continue;
    }
    const uint32_t address = section.header.sh_addr, length = section.header.sh_size;
    // Written so that address + length cannot wrap.
    if (address > image.size() || image.size() - address < length) {
      add(problems, Severity::error,
          formatted("the ELF's section %s (0x%08x-0x%08x) reaches past the end of the image (0x%zx "
                 "bytes)",
                 name, address, uint32_t(address + length), image.size()));
      continue;
    }
    std::string_view placed = image.substr(address, length);
    size_t differing = 0, first = 0;
    // Every differing byte is counted, and the index of the first one is kept for the message.
    for (size_t i = 0; i < length; ++i) {
      if (placed[i] == (*contents)[i]) continue;
      if (differing++ == 0) first = i;
    }
    if (differing > 0)
      add(problems, Severity::error,
          formatted("the image differs from the ELF's section %s in %zu byte%s, the first at image "
                 "offset 0x%08zx (0x%02x in the module, 0x%02x in the ELF)",
                 name, differing, differing == 1 ? "" : "s", address + first, static_cast<unsigned char>(placed[first]),
                 static_cast<unsigned char>((*contents)[first])));
  }
}

void compare_parameter_words(const ModuleHeader& header, const ElfFile& elf, std::vector<Problem>& problems) {
  // The values are compared whole, so bit 0, the Thumb bit, must match as well.
  if (header.entry_offset != elf.entry)
    add(problems, Severity::error,
        formatted("entry offset 0x%08x differs from the ELF's entry point 0x%08x", header.entry_offset, elf.entry));
  const IndexedSection* bss = section_by_name(elf.sections, ".bss");
  if (!bss) {
    add(problems, Severity::error, "the ELF has no .bss section, where the table belongs");
    return;
  }
  // The table starts at .bss, so the header's table start must equal the .bss address and bss_end
  // must equal its end.
  uint32_t bss_end = bss->header.sh_addr + bss->header.sh_size;
  if (header.reloc_table_start != bss->header.sh_addr)
    add(problems, Severity::error,
        formatted("table start 0x%08x differs from the ELF's .bss address 0x%08x", header.reloc_table_start,
                  bss->header.sh_addr));
  if (header.bss_end != bss_end)
    add(problems, Severity::error,
        formatted(".bss end 0x%08x differs from the end of the ELF's .bss 0x%08x", header.bss_end, bss_end));
}

// An absolute word of the ELF that no table entry names: loaded, it keeps its link-time value.
void missing_fix_up(const AbsoluteWord& word, std::string_view image, const std::vector<ElfSymbol>& symbols,
                    std::vector<Problem>& problems) {
  // Empty when no symbol lies at or before the offset; the message then leaves out the name.
  std::string where = symbol_at_or_before(symbols, word.offset);
  std::optional<uint32_t> value = le32_at(image, word.offset);
  add(problems, Severity::error,
      formatted("missing fix-up word: no table entry names image offset 0x%08x (%.*s%s%s), which an "
                "R_ARM_ABS32 record marks; loaded, the word keeps its link-time value%s",
                word.offset, static_cast<int>(word.section.size()), word.section.data(),
                where.empty() ? "" : ", ", where.c_str(), value ? formatted(" 0x%08x", *value).c_str() : ""));
}

// A table entry for a word that holds a constant or a weak null: loading adds the base to it.
void value_in_table(size_t entry, uint32_t offset, const AbsoluteWord& word, std::vector<Problem>& problems) {
  // The null symbol (number 0) has no name: the word holds just its addend.
  std::string symbol = word.symbol.empty()
                           ? std::string("no symbol")
                           : formatted("the %s symbol \"%.*s\"",
                                       word.holds == WordHolds::undefined_value ? "undefined" : "absolute",
                                       static_cast<int>(word.symbol.size()), word.symbol.data());
  add(problems, Severity::error,
      formatted("table entry %zu names image offset 0x%08x, whose R_ARM_ABS32 record names %s: the "
                "word holds a value, not an address, and loading adds the image base to it",
                entry, offset, symbol.c_str()));
}

// The table against the ELF's absolute records: every address word has an entry, and every entry
// names an address word.
void compare_table(const std::vector<uint32_t>& entries, std::string_view image, const ElfFile& elf,
                   std::vector<Problem>& problems) {
  std::vector<AbsoluteWord> words = absolute_words(elf.sections, elf.symbols);
  std::vector<ElfSymbol> symbols = elf_symbols(elf);
  // named holds the table's offsets and marked holds every offset an R_ARM_ABS32 record names.
  // constants maps an offset to its record when the word holds a value, not an address. emplace
  // keeps the first record for an offset.
  std::set<uint32_t> named(entries.begin(), entries.end());
  std::set<uint32_t> marked;
  std::map<uint32_t, const AbsoluteWord*> constants;
  for (const AbsoluteWord& word : words) {
    marked.insert(word.offset);
    // A constant or a weak null needs no fix-up: loaded, it must keep its value.
    if (word.holds != WordHolds::address) constants.emplace(word.offset, &word);
    else if (!named.count(word.offset)) missing_fix_up(word, image, symbols, problems);
  }
  // Each entry is judged as follows: an offset no record marks is an error; one whose record holds
  // a value is an error too; one that marks an address word passes.
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!marked.count(entries[i])) {
      add(problems, Severity::error,
          formatted("table entry %zu names image offset 0x%08x, which no R_ARM_ABS32 record of the "
                    "ELF marks",
                    i, entries[i]));
    } else if (auto constant = constants.find(entries[i]); constant != constants.end()) {
      value_in_table(i, entries[i], *constant->second, problems);
    }
  }
}

}  // namespace

std::vector<Problem> check_module(const ModuleFile& module) {
  std::vector<Problem> problems;
  const ModuleHeader& header = module.header;
  // The expected word is taken from a header built with every parameter zero, so each prologue
  // word that differs gives one error.
  for (int word : prologue_differences(header))
    add(problems, Severity::error,
        formatted("prologue word %d is 0x%08x, the standard prologue has 0x%08x there", word,
                  header_word(header, word), header_word(make_module_header(0, 0, 0, 0), word)));
  std::string_view image = module_image(module);
  check_parameter_words(header, static_cast<uint32_t>(image.size()), problems);
  // When there are no table entries, the per-entry checks are skipped; the parameter words are
  // still checked.
  if (module.entries) check_entries(*module.entries, header, image, problems);
  return problems;
}

std::vector<Problem> check_module_against_elf(const ModuleFile& module, const ElfFile& elf) {
  std::vector<Problem> problems;
  std::string_view image = module_image(module);
  // A module without table entries is compared as one with an empty table, so every address word
  // of the ELF is reported as missing a fix-up.
  std::vector<uint32_t> entries = module.entries.value_or(std::vector<uint32_t>());
  compare_parameter_words(module.header, elf, problems);
  compare_sections(image, elf, problems);
  compare_table(entries, image, elf, problems);
  // What the link left out: the relocation records, or OPXMod_Load as the entry point.
  for (const std::string& problem : link_problems(elf)) add(problems, Severity::error, problem);
  // Linker stubs holding absolute addresses without a relocation record, found as zelkpack finds
  // them: the loaded module jumps to their link-time target.
  for (const LinkerStub& stub : find_unrelocated_stubs(elf, entries))
    add(problems, Severity::error, stub_description(stub));
  return problems;
}

std::string problem_summary(const std::vector<Problem>& problems) {
  size_t errors = 0, warnings = 0;
  // Each problem adds one to the counter for its severity.
  for (const Problem& problem : problems) (problem.severity == Severity::error ? errors : warnings)++;
  if (errors == 0 && warnings == 0) return "no problems found";
  std::string summary;
  // For example, two errors and one warning give "2 errors, 1 warning", and a single warning alone
  // gives "1 warning".
  if (errors > 0) summary = std::to_string(errors) + (errors == 1 ? " error" : " errors");
  if (warnings > 0)
    summary += (summary.empty() ? "" : ", ") + std::to_string(warnings) +
               (warnings == 1 ? " warning" : " warnings");
  return summary;
}

bool has_errors(const std::vector<Problem>& problems) {
  // Only errors count, so a list that holds nothing but warnings gives false.
  return std::any_of(problems.begin(), problems.end(),
                     [](const Problem& p) { return p.severity == Severity::error; });
}
