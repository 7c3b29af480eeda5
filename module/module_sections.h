// Which sections of an ELF file a module holds.
#pragma once

#include "elf_image.h"

// Every allocated section with contents in the file is copied to the image at its link address,
// whatever its type: a .data that starts with .init_array is the program's data all the same.
inline bool copied_into_module(const SectionHeader& header) { return allocated_with_contents(header); }
