/*
 * Checks a run against the --expect value and shows r0 in hex and as signed decimal.
 */
#include "run_expectation.h"

#include <cinttypes>

#include "formatted.h"

std::string r0_text(uint32_t r0) {
  return formatted("r0 = 0x%08" PRIx32 " (%" PRId32 ")", r0, static_cast<int32_t>(r0));
}

int judge_expected(uint32_t expected, const ProgramRun& run, FILE* out) {
  const bool returned = run.outcome.stop == StopKind::reached;
  if (returned && run.r0 == expected) {
    std::fprintf(out, "as expected: %s\n", r0_text(expected).c_str());
    return 0;
  }
  // A run that did not reach its end is described by how it ended, since its r0 was never
  // returned.
  const std::string ending = returned ? r0_text(run.r0) : program_end_text(run.outcome.end);
  std::fprintf(out, "expected %s, not %s\n", r0_text(expected).c_str(), ending.c_str());
  return EXIT_UNEXPECTED_VALUE;
}
