// The CPU architecture that an ELF file's build attributes (the .ARM.attributes section) name.
#pragma once

#include <cstdint>
#include <optional>

#include "elf_image.h"

// Tag_CPU_arch of the file's "aeabi" attributes (4 for ARMv5TE, 10 for ARMv7, ...); nothing when
// the file has no attributes section, it names no architecture or it cannot be read.
std::optional<uint32_t> elf_cpu_arch(const ElfImage& elf);

// "ARMv7" and the like, for messages.
const char* cpu_arch_name(uint32_t cpu_arch);
