// Link options whose absence the linker lets pass but which every module needs: the relocation
// records (--emit-relocs) and the entry point (-e OPXMod_Load). Found from the symbol table, so a
// file without one is never questioned.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "elf_file.h"

// What is wrong and what to do, one line each without its line end, in this order: a symbol
// table but no relocation section, while a word of the image holds what looks like an address
// within it; an entry point that is not OPXMod_Load's address.
std::vector<std::string> link_problems(const ElfFile& elf);
