// Whether a module calls the host through semihosting: found in its image's bytes by a scan for
// the calling instructions, or in its ELF file by the symbols of newlib's librdimon.
#pragma once

#include <cstdint>
#include <string_view>

#include "elf_file.h"

struct SemihostingScan {
  uint32_t calls = 0;         // instructions found
  uint32_t first_offset = 0;  // the image offset of the first
};

// Word-aligned ARM SVC 0x123456 and BKPT 0xAB, halfword-aligned Thumb SVC 0xAB and BKPT 0xAB. A
// scan: data that happens to hold those bytes counts too.
SemihostingScan scan_for_semihosting(std::string_view image);

// Whether the ELF defines initialise_monitor_handles, which opens librdimon's standard streams.
bool elf_links_semihosting(const ElfFile& elf);
