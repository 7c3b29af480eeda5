// zelkmod run: the module at each load address, the ELF at its link address on request, and a
// diagnosis of every run that did not return.
#pragma once

#include <cstdio>
#include <string>

#include "command_line.h"

int run_command(const std::string& module_path, const RunSettings& settings, FILE* out, FILE* err);
