// An lcov tracefile read back, so that a run's coverage adds to what an earlier run wrote.
#pragma once

#include <string>
#include <string_view>

#include "tracefile.h"

struct TracefileRead {
  Tracefile tracefile;
  std::string fault;  // what is wrong with the text, with its line number; empty when nothing is
};

// The records of a tracefile's text. TN, SF, FN, FNDA, BRDA, DA and end_of_record are read; the
// totals (FNF, FNH, BRF, BRH, LF, LH) are worked out again when written, and lines of other
// kinds, which later lcov versions add, are passed over. A DA line's checksum is dropped.
TracefileRead read_tracefile(std::string_view text);
