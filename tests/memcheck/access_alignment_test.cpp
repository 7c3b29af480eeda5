#include "access_alignment.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AccessAlignmentTest, InstructionsAreKnownByTheirEncoding) {
  struct Case {
    uint32_t encoding;
    bool thumb;
    AccessKind kind;
    std::string name;
  };
  for (const Case& c : {
           Case{0xE5923000, false, AccessKind::single, "LDR"},         // LDR r3, [r2]
           Case{0xE5C23000, false, AccessKind::single, "STRB"},        // STRB r3, [r2]
           Case{0xE1D230B0, false, AccessKind::single, "LDRH"},        // LDRH r3, [r2]
           Case{0xE1C230B0, false, AccessKind::single, "STRH"},        // STRH r3, [r2]
           Case{0xE1D230F0, false, AccessKind::single, "LDRSH"},       // LDRSH r3, [r2]
           Case{0xE8BD8010, false, AccessKind::multiple, "LDM"},       // POP {r4, pc}
           Case{0xE8820003, false, AccessKind::multiple, "STM"},       // STMIA r2, {r0, r1}
           Case{0xE1C240D0, false, AccessKind::doubleword, "LDRD"},    // LDRD r4, r5, [r2]
           Case{0xE1C240F0, false, AccessKind::doubleword, "STRD"},    // STRD r4, r5, [r2]
           Case{0xE1923F9F, false, AccessKind::exclusive, "LDREX"},    // LDREX r3, [r2]
           Case{0xE1823F91, false, AccessKind::exclusive, "STREX"},    // STREX r3, r1, [r2]
           Case{0xED920B00, false, AccessKind::coprocessor, "VLDR"},   // VLDR d0, [r2]
           Case{0xEC820B04, false, AccessKind::coprocessor, "VSTM"},   // VSTMIA r2, {d0-d1}
           Case{0x6813, true, AccessKind::single, "LDR"},              // LDR r3, [r2]
           Case{0x8013, true, AccessKind::single, "STRH"},             // STRH r3, [r2]
           Case{0x9301, true, AccessKind::single, "STR"},              // STR r3, [sp, #4]
           Case{0x5ED3, true, AccessKind::single, "LDRSH"},            // LDRSH r3, [r2, r3]
           Case{0xB510, true, AccessKind::multiple, "PUSH"},           // PUSH {r4, lr}
           Case{0xBD10, true, AccessKind::multiple, "POP"},            // POP {r4, pc}
           Case{0xC803, true, AccessKind::multiple, "LDM"},            // LDMIA r0!, {r0, r1}
           Case{0x0003E892, true, AccessKind::multiple, "LDM"},        // LDMIA.W r2, {r0, r1}
           Case{0x4500E9D2, true, AccessKind::doubleword, "LDRD"},     // LDRD r4, r5, [r2]
           Case{0x4500E9C2, true, AccessKind::doubleword, "STRD"},     // STRD r4, r5, [r2]
           Case{0x3F00E852, true, AccessKind::exclusive, "LDREX"},     // LDREX r3, [r2]
           Case{0x3F4FE8D2, true, AccessKind::exclusive, "LDREXB"},    // LDREXB r3, [r2]
           Case{0x3000F8D2, true, AccessKind::single, "LDR"},          // LDR.W r3, [r2]
           Case{0x3000F9B2, true, AccessKind::single, "LDRSH"},        // LDRSH.W r3, [r2]
           Case{0xF000E8D2, true, AccessKind::single, "LDR"},          // TBB [r2, r0]
           Case{0x0B00ED92, true, AccessKind::coprocessor, "VLDR"},    // VLDR d0, [r2]
       }) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.encoding));
    const AccessInstruction instruction = access_instruction(c.encoding, c.thumb);
    EXPECT_EQ(instruction.kind, c.kind);
    EXPECT_EQ(instruction.name, c.name);
  }
}

// ARMv5TE meets every unaligned word and halfword; ARMv7-A only those of the instructions that
// need word alignment there.
TEST(AccessAlignmentTest, EachCoreMeetsTheAccessesItWouldNotMake) {
  const AccessInstruction ldr{AccessKind::single, "LDR"}, str{AccessKind::single, "STR"},
      ldrh{AccessKind::single, "LDRH"}, ldm{AccessKind::multiple, "LDM"}, ldrd{AccessKind::doubleword, "LDRD"};
  EXPECT_FALSE(maybe_unaligned(0x1003, 1));
  EXPECT_FALSE(maybe_unaligned(0x1002, 2));
  EXPECT_FALSE(maybe_unaligned(0x1004, 8));  // a word boundary is enough for LDRD
  EXPECT_TRUE(maybe_unaligned(0x1001, 2));
  EXPECT_TRUE(maybe_unaligned(0x1002, 4));

  std::optional<UnalignedAccess> load = unaligned_access(CpuModel::armv5te, ldr, 0x2001, 4, false, 0x04030201);
  ASSERT_TRUE(load);
  EXPECT_EQ(load->what, "unaligned 4-byte load (LDR)");
  EXPECT_EQ(load->instead, "an ARMv5TE core loads the aligned word at 0x00002000 rotated right by 8 bits instead: 0x01040302");
  EXPECT_EQ(unaligned_access(CpuModel::armv5te, str, 0x2003, 4, true, 0)->instead,
            "an ARMv5TE core stores to the aligned word at 0x00002000 instead");
  EXPECT_EQ(unaligned_access(CpuModel::armv5te, ldrh, 0x2001, 2, false, 0)->instead,
            "what an ARMv5TE core does with it is unpredictable");
  EXPECT_EQ(unaligned_access(CpuModel::armv5te, ldm, 0x2002, 4, false, 0)->instead,
            "an ARMv5TE core ignores the address's low bits and uses the words from 0x00002000");

  EXPECT_FALSE(unaligned_access(CpuModel::armv7a, ldr, 0x2001, 4, false, 0));
  EXPECT_FALSE(unaligned_access(CpuModel::armv7a, ldrh, 0x2001, 2, false, 0));
  EXPECT_FALSE(unaligned_access(CpuModel::armv7a, ldrd, 0x2004, 4, false, 0));
  std::optional<UnalignedAccess> pair = unaligned_access(CpuModel::armv7a, ldrd, 0x2002, 4, false, 0);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->what, "unaligned 4-byte load (LDRD)");
  EXPECT_EQ(pair->instead, "an ARMv7-A core raises an alignment fault there");
  EXPECT_TRUE(unaligned_access(CpuModel::armv7a, ldm, 0x2001, 4, true, 0));
}

}  // namespace
