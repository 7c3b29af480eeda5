// The functions a profile names: one per function symbol of the ELF, with its source file and
// line from the DWARF where there is any; the module's prologue, which lies before the ELF's code;
// and one function for the code that no symbol names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "elf_file.h"
#include "source_lines.h"

struct CodeFunction {
  std::string name;    // demangled for C++
  uint32_t file = 0;   // index into CodeFunctions::files
  int32_t line = 0;    // where it starts; 0 when unknown
  uint32_t start = 0;  // its code at link addresses, [start, end); none for the two of its own
  uint32_t end = 0;
};

// The first two functions and the first file are always there.
constexpr uint32_t PROLOGUE_FUNCTION = 0;
constexpr uint32_t UNSYMBOLED_FUNCTION = 1;
constexpr uint32_t UNKNOWN_FILE = 0;
constexpr const char* PROLOGUE_NAME = "(module prologue)";
constexpr const char* UNSYMBOLED_NAME = "(code without symbol)";
constexpr const char* UNKNOWN_FILE_NAME = "???";  // as valgrind's tools write a file they do not know

struct CodeFunctions {
  std::vector<std::string> files;         // absolute paths, after the unknown one
  std::vector<CodeFunction> functions;    // the two of their own, then in address order
  std::vector<LineRange> lines;           // the line tables, in address order; files as above
};

// The functions of the ELF's executable sections. A function symbol without a size reaches the
// next one; of several at one address, the name DWARF gives wins, else the first by name. The
// line tables may be empty (an ELF built without -g): files and lines are then unknown.
CodeFunctions code_functions(const ElfFile& elf, const SourceLines& lines);

// The function whose code holds a link address: UNSYMBOLED_FUNCTION outside every one.
uint32_t function_at(const CodeFunctions& functions, uint32_t link_address);

// The source line of a link address: the line table's, or the function's file at line 0.
struct SourcePlace {
  uint32_t file = 0;
  int32_t line = 0;
  bool operator==(const SourcePlace&) const = default;
};
SourcePlace source_place(const CodeFunctions& functions, uint32_t link_address, uint32_t function);
