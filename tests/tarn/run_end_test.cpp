// The run's early end: a failed allocation ends it with the memory message and FATAL_STATUS.
#include "run_end.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

TEST(AllocOrExitDeathTest, EndsTheRunWithTheMemoryMessage) {
  EXPECT_EXIT(
      {
        install_alloc_or_exit();
        std::get_new_handler()();
      },
      ::testing::ExitedWithCode(FATAL_STATUS), "^error: virtual memory exhausted$");
}

TEST(EndRunDeathTest, WritesTheFaultAsItIs) {
  EXPECT_EXIT(end_run("Could not open basic block file foo.bb.\n"), ::testing::ExitedWithCode(FATAL_STATUS),
              "^Could not open basic block file foo.bb.\n$");
}

#if !defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator reports a failed allocation itself, so only the plain build can show
// that a real failure reaches the handler.
// The address space is limited so that the request fails even where memory is overcommitted.
void allocate_beyond_the_limit() {
  rlimit limit;
  limit.rlim_cur = limit.rlim_max = rlim_t{1} << 30;
  setrlimit(RLIMIT_AS, &limit);
  install_alloc_or_exit();
  volatile size_t huge = size_t{1} << 31;
  // Kept where the compiler cannot see it, so that the allocation is not left out.
  static char* volatile kept;
  kept = new char[huge];
  std::exit(kept != nullptr ? 1 : 2);
}

TEST(AllocOrExitDeathTest, RealAllocationFailureReachesTheHandler) {
  EXPECT_EXIT(allocate_beyond_the_limit(), ::testing::ExitedWithCode(FATAL_STATUS), "^error: virtual memory exhausted$");
}
#endif

}  // namespace
