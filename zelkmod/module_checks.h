// Whether a module is sound: its prologue, its parameter words and its relocation table, and,
// given the ELF file it was made from, whether the image and the table match that file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "elf_file.h"
#include "module_file.h"

enum class Severity { error, warning };

struct Problem {
  Severity severity;
  std::string message;
};

// Every problem of the module by itself, in file order: prologue, parameter words, table entries.
std::vector<Problem> check_module(const ModuleFile& module);

// Every difference between the module and a usable ELF file (see elf_problem): entry point and
// .bss, the image bytes of each allocated section, absolute words without a table entry or
// table entries without an absolute word, the link options and the linker stubs.
std::vector<Problem> check_module_against_elf(const ModuleFile& module, const ElfFile& elf);

// "2 errors, 1 warning", or "no problems found".
std::string problem_summary(const std::vector<Problem>& problems);

bool has_errors(const std::vector<Problem>& problems);
