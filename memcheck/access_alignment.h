// What the handset's core does with a load or store at an address that is not a multiple of its
// size, where the emulator simply makes the access: read from the instruction's encoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "emulator.h"

// How an instruction accesses memory, for the alignment it needs: word alignment for all but
// single loads and stores, on both cores.
enum class AccessKind { single, multiple, doubleword, exclusive, coprocessor };

struct AccessInstruction {
  AccessKind kind = AccessKind::single;
  const char* name = "";  // "LDR", "STM", "VLDR", ...
};

// The instruction that made an access: ARM, the word; Thumb, the first halfword in the low half
// and the second in the high.
AccessInstruction access_instruction(uint32_t encoding, bool thumb);

// Whether an access of that size at that address could need a word of the core's attention: the
// cheap test made before any instruction is read.
constexpr bool maybe_unaligned(uint32_t address, uint32_t size) {
  return size > 1 && (address & ((size < 4 ? size : 4) - 1)) != 0;
}

struct UnalignedAccess {
  std::string what;     // "unaligned 4-byte load (LDR)"
  std::string instead;  // what the core does with it
};

// The access as the core would meet it, when the core would not make it as the emulator did;
// aligned_word is the word at address & ~3 (an ARMv5TE LDR loads it rotated).
std::optional<UnalignedAccess> unaligned_access(CpuModel cpu, const AccessInstruction& instruction, uint32_t address,
                                                uint32_t size, bool store, uint32_t aligned_word);
