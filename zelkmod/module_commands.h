// The subcommands that read a module without running it: info, relocs and check. Each writes its
// report to out and its complaints about the input to err, and returns the exit status.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "elf_image.h"

// Bytes that are no module (why_not_a_module) are refused by every subcommand with one line on
// err and exit status 1; 0 when they are a module.
int refuse_non_module(std::string_view bytes, const std::string& name, FILE* err);

int write_info(std::string_view module, const std::string& name, FILE* out, FILE* err);
int write_relocs(std::string_view module, const std::string& name, FILE* out, FILE* err);
// elf is null when the module is checked by itself; a given ELF must be usable (elf_problem).
int write_check(std::string_view module, const std::string& name, const ElfImage* elf, FILE* out,
                FILE* err);

// The same, reading the files first; a file that cannot be read gives exit status 1.
int info_command(const std::string& module_path, FILE* out, FILE* err);
int relocs_command(const std::string& module_path, FILE* out, FILE* err);
int check_command(const std::string& module_path, const std::string& elf_path, FILE* out, FILE* err);

// Reads an ELF file for zelkmod: bounded in size and checked to be usable; on failure error says
// why.
bool load_elf_file(const std::string& path, ElfImage& elf, std::string& error);
