// Whether a module is sound: its prologue, its parameter words and its relocation table, and,
// given the ELF file it was made from, whether the image and the table match that file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "elf_image.h"

enum class Severity { error, warning };

struct Problem {
  Severity severity;
  std::string message;
};

// Every problem of the module by itself, in file order: prologue, parameter words, table entries.
// Bytes that are no module (why_not_a_module) are refused before; too short, they give none.
std::vector<Problem> check_module(std::string_view module);

// Every difference between the module and a usable ELF file (see elf_problem): entry point and
// .bss, the image bytes of each allocated section, and absolute words without a table entry or
// table entries without an absolute word. A module shorter than its prologue gives none.
std::vector<Problem> check_module_against_elf(std::string_view module, const ElfImage& elf);

// "2 errors, 1 warning", or "no problems found".
std::string problem_summary(const std::vector<Problem>& problems);

bool has_errors(const std::vector<Problem>& problems);
