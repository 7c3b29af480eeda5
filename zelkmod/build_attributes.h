// The CPU architecture that an ELF file's build attributes (the .ARM.attributes section) name,
// and the emulated core that runs code built for it.
#pragma once

#include <cstdint>
#include <optional>

#include "elf_image.h"
#include "emulator.h"

// Tag_CPU_arch of the file's "aeabi" attributes (4 for ARMv5TE, 10 for ARMv7, ...); nothing when
// the file has no attributes section, it names no architecture or it cannot be read.
std::optional<uint32_t> elf_cpu_arch(const ElfImage& elf);

// ARMv5TE and older run on the ARMv5TE core; ARMv6 and later need instructions it lacks, and the
// ARMv7-A core is the one that has them.
CpuModel core_for_cpu_arch(uint32_t cpu_arch);

// "ARMv7" and the like, for messages.
const char* cpu_arch_name(uint32_t cpu_arch);
