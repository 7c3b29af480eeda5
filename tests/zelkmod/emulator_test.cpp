// The emulated CPU by itself: which core runs which architecture, and runs that count every
// instruction and stop at the limit or a fault.
#include "emulator.h"

#include <gtest/gtest.h>

namespace {

TEST(EmulatorTest, LaterArchitecturesRunOnTheArmv7aCore) {
  EXPECT_EQ(core_for_cpu_arch(4), CpuModel::armv5te);
  EXPECT_EQ(core_for_cpu_arch(5), CpuModel::armv5te);
  EXPECT_EQ(core_for_cpu_arch(6), CpuModel::armv7a);
  EXPECT_EQ(core_for_cpu_arch(10), CpuModel::armv7a);
}

}  // namespace
