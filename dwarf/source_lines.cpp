#include "source_lines.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>

#include "source_path.h"

namespace {

struct CloseFile {
  int fd;
  ~CloseFile() {
    if (fd >= 0) close(fd);
  }
};

struct EndDwarf {
  void operator()(Dwarf* dwarf) const { dwarf_end(dwarf); }
};

// Code addresses of Thumb functions may carry the state in bit 0.
uint32_t code_address(Dwarf_Addr address) { return static_cast<uint32_t>(address) & ~1u; }

const char* attribute_text(Dwarf_Die* die, unsigned name) {
  Dwarf_Attribute attribute;
  return dwarf_attr_integrate(die, name, &attribute) ? dwarf_formstring(&attribute) : nullptr;
}

// The files of every unit, each path once.
struct FileIndex {
  std::vector<std::string>& files;
  std::map<std::string, uint32_t> known;
};

uint32_t file_number(FileIndex& index, const char* name, const std::string& comp_dir) {
  std::string path = absolute_source_path(name, comp_dir);
  auto [found, made] = index.known.try_emplace(path, static_cast<uint32_t>(index.files.size()));
  if (made) index.files.push_back(path);
  return found->second;
}

// The ELF's function symbols by address, bit 0 (Thumb) cleared.
using FunctionSymbols = std::multimap<uint32_t, const SymbolRecord*>;

FunctionSymbols function_symbols(const SymbolTable& table) {
  FunctionSymbols symbols;
  for (const SymbolRecord& symbol : table.symbols)
    if (symbol.type == STT_FUNC && in_a_section(symbol) && !symbol.name.empty())
      symbols.emplace(symbol.value & ~1u, &symbol);
  return symbols;
}

// Whether a function of the DWARF is code of the program. Code that the link discarded keeps its
// DWARF at address 0, where the program's first function lies too: there the ELF's function
// symbol must be as long as the function.
bool is_linked(const SourceFunction& function, const FunctionSymbols& symbols) {
  if (function.entry != 0) return true;
  auto [first, last] = symbols.equal_range(0);
  for (auto at = first; at != last; ++at)
    if (at->second->size == function.end - function.start) return true;
  return false;
}

// The function's name as the ELF's symbols give it: its DWARF name when a symbol at its entry has
// it, else the first of those symbols by name (a constructor's DWARF names all its variants).
std::string symbol_name(const SourceFunction& function, const FunctionSymbols& symbols) {
  auto [first, last] = symbols.equal_range(function.entry);
  std::string_view chosen;
  for (auto at = first; at != last; ++at) {
    if (at->second->name == function.name) return function.name;
    if (chosen.empty() || at->second->name < chosen) chosen = at->second->name;
  }
  return chosen.empty() ? function.name : std::string(chosen);
}

// The subprograms with code below a DIE, and below them (nested functions, classes, namespaces).
void collect_functions(Dwarf_Die* parent, FileIndex& index, const std::string& comp_dir,
                       std::vector<SourceFunction>& functions) {
  Dwarf_Die child;
  if (dwarf_child(parent, &child) != 0) return;
  do {
    Dwarf_Addr entry = 0;
    if (dwarf_tag(&child) == DW_TAG_subprogram && dwarf_entrypc(&child, &entry) == 0) {
      const char* name = attribute_text(&child, DW_AT_linkage_name);
      if (!name) name = attribute_text(&child, DW_AT_MIPS_linkage_name);
      if (!name) name = attribute_text(&child, DW_AT_name);
      const char* file = dwarf_decl_file(&child);
      int line = 0;
      if (name && file && dwarf_decl_line(&child, &line) == 0) {
        SourceFunction function{name, file_number(index, file, comp_dir), line, code_address(entry),
                                code_address(entry), code_address(entry) + 1};
        // The stretch of code that holds the entry: one of several when the function is split.
        Dwarf_Addr base = 0, start = 0, end = 0;
        for (ptrdiff_t offset = 0; (offset = dwarf_ranges(&child, offset, &base, &start, &end)) > 0;)
          if (code_address(start) <= function.entry && function.entry < code_address(end)) {
            function.start = code_address(start);
            function.end = code_address(end);
          }
        functions.push_back(std::move(function));
      }
    }
    collect_functions(&child, index, comp_dir, functions);
  } while (dwarf_siblingof(&child, &child) == 0);
}

// The rows of one unit's line table as ranges; a sequence at 0 only with a function there.
void collect_ranges(Dwarf_Lines* lines, size_t count, FileIndex& index, const std::string& comp_dir,
                    bool keep_at_zero, std::vector<LineRange>& ranges) {
  bool sequence_start = true, keep = true;
  for (size_t i = 0; i + 1 < count; ++i) {
    Dwarf_Line* row = dwarf_onesrcline(lines, i);
    Dwarf_Line* next = dwarf_onesrcline(lines, i + 1);
    Dwarf_Addr address = 0, next_address = 0;
    bool end_sequence = false;
    int line = 0;
    if (!row || !next || dwarf_lineaddr(row, &address) != 0 || dwarf_lineaddr(next, &next_address) != 0 ||
        dwarf_lineendsequence(row, &end_sequence) != 0 || dwarf_lineno(row, &line) != 0)
      continue;
    if (sequence_start) keep = code_address(address) != 0 || keep_at_zero;
    sequence_start = end_sequence;
    if (end_sequence || !keep || line <= 0 || code_address(next_address) <= code_address(address)) continue;
    const char* file = dwarf_linesrc(row, nullptr, nullptr);
    if (!file) continue;
    ranges.push_back({code_address(address), code_address(next_address), file_number(index, file, comp_dir), line});
  }
}

}  // namespace

StepResult<SourceLines> read_source_lines(const std::string& elf_path, const SymbolTable& symbol_table) {
  const FunctionSymbols symbols = function_symbols(symbol_table);
  StepResult<SourceLines> read;
  elf_version(EV_CURRENT);
  CloseFile file{open(elf_path.c_str(), O_RDONLY)};
  if (file.fd < 0) {
    read.fault = "cannot open " + elf_path;
    return read;
  }
  std::unique_ptr<Dwarf, EndDwarf> dwarf(dwarf_begin(file.fd, DWARF_C_READ));
  if (!dwarf) {
    read.fault = elf_path + " has no DWARF line tables; build it with -g";
    return read;
  }
  FileIndex index{read.value.files, {}};
  bool any_table = false;
  Dwarf_CU* unit_cu = nullptr;
  Dwarf_Die unit;
  uint8_t unit_type = 0;
  while (dwarf_get_units(dwarf.get(), unit_cu, &unit_cu, nullptr, &unit_type, &unit, nullptr) == 0) {
    if (unit_type != DW_UT_compile && unit_type != DW_UT_partial) continue;
    const char* comp_dir_text = attribute_text(&unit, DW_AT_comp_dir);
    std::string comp_dir = comp_dir_text ? comp_dir_text : "/";
    std::vector<SourceFunction> functions;
    collect_functions(&unit, index, comp_dir, functions);
    bool function_at_zero = false;
    for (SourceFunction& function : functions) {
      if (!is_linked(function, symbols)) continue;
      function.name = symbol_name(function, symbols);
      function_at_zero = function_at_zero || function.entry == 0;
      read.value.functions.push_back(std::move(function));
    }
    Dwarf_Lines* lines = nullptr;
    size_t count = 0;
    if (dwarf_getsrclines(&unit, &lines, &count) != 0) continue;
    any_table = true;
    collect_ranges(lines, count, index, comp_dir, function_at_zero, read.value.ranges);
  }
  if (!any_table) {
    read.fault = elf_path + " has no DWARF line tables; build it with -g";
    return read;
  }
  std::sort(read.value.ranges.begin(), read.value.ranges.end(),
            [](const LineRange& a, const LineRange& b) { return a.start < b.start; });
  return read;
}

const LineRange* line_range_at(const std::vector<LineRange>& ranges, uint32_t address) {
  auto after = std::upper_bound(ranges.begin(), ranges.end(), address,
                                [](uint32_t a, const LineRange& r) { return a < r.start; });
  if (after == ranges.begin()) return nullptr;
  const LineRange& range = *(after - 1);
  return address < range.end ? &range : nullptr;
}
