// The subcommands that read a module without running it: info, relocs and check. Each writes its
// report to out and its complaints about the input to err, and returns the exit status.
#pragma once

#include <cstdio>
#include <string>

#include "elf_file.h"
#include "exit_status.h"
#include "module_file.h"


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
