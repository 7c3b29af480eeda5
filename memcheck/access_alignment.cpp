/*
 * Works out which ARM or Thumb instruction made a memory access, as an AccessKind and a mnemonic,
 * by testing its encoding against bit patterns in order, the first match winning. From that kind
 * and the CPU model, it says what the handset's core would do with an access that is not aligned.
 * access_instruction picks arm_access or thumb_access by the instruction set, and unaligned_access
 * takes its result along with the address, the size and the aligned word. An encoding that no
 * pattern matches comes back as a single access named "load" or "store", so a caller always gets a
 * kind and a name.
 */
#include "access_alignment.h"

#include "formatted.h"

namespace {

AccessInstruction arm_access(uint32_t word) {
  // Bit 20 serves as the load flag for every ARM form tested below.
  const bool load = (word >> 20) & 1;
  if ((word & 0x0C000000) == 0x04000000) {  // LDR, STR, LDRB, STRB
    // Bit 22 picks the byte forms.
    const bool byte = (word >> 22) & 1;
    return {AccessKind::single, load ? (byte ? "LDRB" : "LDR") : (byte ? "STRB" : "STR")};
  }
  if ((word & 0x0E000000) == 0x08000000) return {AccessKind::multiple, load ? "LDM" : "STM"};
  if ((word & 0x0F8000F0) == 0x01800090) {  // LDREX, STREX and their byte, halfword and doubleword forms
    static const char* const loads[] = {"LDREX", "LDREXD", "LDREXB", "LDREXH"};
    static const char* const stores[] = {"STREX", "STREXD", "STREXB", "STREXH"};
    // Bits 22 and 21 index the tables: 0 word, 1 doubleword, 2 byte, 3 halfword.
    const unsigned size = (word >> 21) & 3;
    return {AccessKind::exclusive, load ? loads[size] : stores[size]};
  }
  if ((word & 0x0E000090) == 0x00000090 && (word & 0x60) != 0) {  // the extra loads and stores
    // Bits 6 and 5, plus 4 for a load: a load with 01 gives 5 (LDRH), a store with 01 gives 1
    // (STRH). The test above keeps those bits nonzero, so 0 and 4 never occur, and default covers
    // 7 (LDRSH). LDRD and LDRSB share their bits, so the store forms 2 and 3 are the doublewords.
    switch (((word >> 5) & 3) | (load ? 4 : 0)) {
      case 1: return {AccessKind::single, "STRH"};
      case 2: return {AccessKind::doubleword, "LDRD"};
      case 3: return {AccessKind::doubleword, "STRD"};
      case 5: return {AccessKind::single, "LDRH"};
      case 6: return {AccessKind::single, "LDRSB"};
      default: return {AccessKind::single, "LDRSH"};
    }
  }
  // At least one of bits 24, 23 and 21 must be set.
  if ((word & 0x0E000000) == 0x0C000000 && (word & 0x01A00000) != 0) {  // LDC, STC: VLDR, VSTR, VLDM, VSTM
    const bool one = ((word >> 24) & 1) && !((word >> 21) & 1);  // P set, W clear: a single register
    return {AccessKind::coprocessor, load ? (one ? "VLDR" : "VLDM") : (one ? "VSTR" : "VSTM")};
  }
  return {AccessKind::single, load ? "load" : "store"};
}

AccessInstruction thumb_access(uint32_t encoding) {
  const uint32_t first = encoding & 0xFFFF, second = encoding >> 16;
  // The top five bits below 0x1D mark a 16-bit encoding, and only the low halfword is read. Any
  // other value is a 32-bit encoding, with its second halfword in the high half.
  if ((first >> 11) < 0x1D) {  // 16-bit
    // Bit 11 tells POP from PUSH here, and LDM from STM in the next test.
    if ((first & 0xF600) == 0xB400) return {AccessKind::multiple, (first & 0x0800) ? "POP" : "PUSH"};
    if ((first & 0xF000) == 0xC000) return {AccessKind::multiple, (first & 0x0800) ? "LDM" : "STM"};
    if ((first & 0xF000) == 0x5000) {
      // Bits 11 to 9 of the register-offset form index the names: 0x5A00 gives 5, LDRH.
      static const char* const names[] = {"STR", "STRH", "STRB", "LDRSB", "LDR", "LDRH", "LDRB", "LDRSH"};
      return {AccessKind::single, names[(first >> 9) & 7]};
    }
    const bool load = (first & 0x0800) != 0;
    // Bit 12 picks the byte forms.
    if ((first & 0xE000) == 0x6000) return {AccessKind::single, (first & 0x1000) ? (load ? "LDRB" : "STRB") : (load ? "LDR" : "STR")};
    if ((first & 0xF000) == 0x8000) return {AccessKind::single, load ? "LDRH" : "STRH"};
    if ((first & 0xF000) == 0x9000) return {AccessKind::single, load ? "LDR" : "STR"};
    return {AccessKind::single, "LDR"};  // the literal load, whose address is a multiple of 4
  }
  // Bit 4 of the first halfword serves as the load flag for every 32-bit form tested below.
  const bool load = (first & 0x0010) != 0;
  if ((first & 0xFE40) == 0xE800) {  // LDM, STM (and RFE, SRS)
    // Only these two exact first halfwords are named POP and PUSH; every other form takes LDM or
    // STM by its load bit.
    const bool pop = first == 0xE8BD, push = first == 0xE92D;
    return {AccessKind::multiple, pop ? "POP" : push ? "PUSH" : load ? "LDM" : "STM"};
  }
  if ((first & 0xFE40) == 0xE840) {
    // Bit 8 or bit 5 set means a doubleword. Otherwise, with bit 7 clear, it is the word
    // exclusive; with it set, bits 7 to 4 of the second halfword pick the size.
    if ((first & 0x0120) != 0) return {AccessKind::doubleword, load ? "LDRD" : "STRD"};
    if ((first & 0x0080) == 0) return {AccessKind::exclusive, load ? "LDREX" : "STREX"};
    switch ((second >> 4) & 0xF) {
      case 4: return {AccessKind::exclusive, load ? "LDREXB" : "STREXB"};
      case 5: return {AccessKind::exclusive, load ? "LDREXH" : "STREXH"};
      case 7: return {AccessKind::exclusive, load ? "LDREXD" : "STREXD"};
      default: return {AccessKind::single, "LDR"};  // the table branches read bytes and halfwords
    }
  }
  if ((first & 0xEE00) == 0xEC00 && (first & 0x01A0) != 0) {  // LDC, STC: VLDR, VSTR, VLDM, VSTM
    // Bit 8 set with bit 5 clear means a single register, as bits 24 and 21 do in ARM.
    const bool one = (first & 0x0100) && !(first & 0x0020);
    return {AccessKind::coprocessor, load ? (one ? "VLDR" : "VLDM") : (one ? "VSTR" : "VSTM")};
  }
  if ((first & 0xFE00) == 0xF800 || (first & 0xFE10) == 0xF810) {
    static const char* const loads[] = {"LDRB", "LDRH", "LDR", "LDR"};
    static const char* const stores[] = {"STRB", "STRH", "STR", "STR"};
    // Bits 6 and 5: 0 byte, 1 halfword, 2 and 3 word. With bit 8 set, a load sign-extends: LDRSB
    // at size 0, LDRSH otherwise.
    const unsigned size = (first >> 5) & 3;
    return {AccessKind::single, load ? ((first & 0x0100) ? (size == 0 ? "LDRSB" : "LDRSH") : loads[size]) : stores[size]};
  }
  return {AccessKind::single, load ? "load" : "store"};
}

}  // namespace

AccessInstruction access_instruction(uint32_t encoding, bool thumb) {
  return thumb ? thumb_access(encoding) : arm_access(encoding);
}

std::optional<UnalignedAccess> unaligned_access(CpuModel cpu, const AccessInstruction& instruction, uint32_t address,
                                                uint32_t size, bool store, uint32_t aligned_word) {
  // Nothing comes back when the core makes the access as the emulator did: an aligned one, or a
  // single load or store on ARMv7-A. Otherwise, instead takes the first case below that matches.
  if (!maybe_unaligned(address, size)) return std::nullopt;
  // ARMv7-A makes unaligned single loads and stores as the emulator does.
  if (cpu == CpuModel::armv7a && instruction.kind == AccessKind::single) return std::nullopt;
  UnalignedAccess access;
  access.what = formatted("unaligned %u-byte %s (%s)", size, store ? "store" : "load", instruction.name);
  const uint32_t aligned = address & ~3u;
  // Reached here only by multiple, doubleword, exclusive and coprocessor forms.
  if (cpu == CpuModel::armv7a) {
    access.instead = "an ARMv7-A core raises an alignment fault there";
  } else if (instruction.kind == AccessKind::single && size == 4 && !store) {
    // maybe_unaligned has already ruled out address & 3 == 0 for a 4-byte access, so bits is 8, 16
    // or 24 and neither shift reaches 32. At 0x1002 with aligned word 0x44332211, bits is 16 and
    // the result is 0x22114433.
    const unsigned bits = 8 * (address & 3);
    const uint32_t rotated = (aligned_word >> bits) | (aligned_word << (32 - bits));
    access.instead = formatted("an ARMv5TE core loads the aligned word at 0x%08x rotated right by %u bits instead: 0x%08x",
                               aligned, bits, rotated);
  } else if (instruction.kind == AccessKind::single && size == 4) {
    access.instead = formatted("an ARMv5TE core stores to the aligned word at 0x%08x instead", aligned);
  } else if (instruction.kind == AccessKind::multiple) {
    access.instead = formatted("an ARMv5TE core ignores the address's low bits and uses the words from 0x%08x", aligned);
  } else {
    access.instead = "what an ARMv5TE core does with it is unpredictable";
  }
  return access;
}
