// The subcommands that read a module without running it: info, relocs and check. Each writes its
// report to out and its complaints about the input to err, and returns the exit status.
#pragma once

#include <cstdio>
#include <string>

#include "elf_file.h"
#include "module_file.h"

// zelkmod's exit statuses: all is well; a problem with the input, a check that found errors or a
// run that went wrong; a command line it cannot follow.
constexpr int EXIT_FINE = 0;
constexpr int EXIT_TROUBLE = 1;
constexpr int EXIT_USAGE = 2;

// "zelkmod: " and the fault on err; EXIT_TROUBLE.
int refused(const std::string& fault, FILE* err);

int write_info(const ModuleFile& module, FILE* out);
int write_relocs(const ModuleFile& module, FILE* out, FILE* err);
// elf is null when the module is checked by itself.
int write_check(const ModuleFile& module, const ElfFile* elf, FILE* out);

// The same, reading the files first; a file that cannot be read, or is no module, gives
// EXIT_TROUBLE with one line on err.
int info_command(const std::string& module_path, FILE* out, FILE* err);
int relocs_command(const std::string& module_path, FILE* out, FILE* err);
int check_command(const std::string& module_path, const std::string& elf_path, FILE* out, FILE* err);
