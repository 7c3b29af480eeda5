/*
 * Describes how a later run differs from the first: output_difference finds the first differing
 * byte or where one output ends early, and run_differences makes a sentence from each non-empty
 * result for standard output, standard error and the --files copy.
 */
#include "run_differences.h"

#include <algorithm>

#include "formatted.h"

std::string output_difference(const std::string& first, const std::string& other) {
  size_t common = std::min(first.size(), other.size());
  // Only the shared length is scanned, so other is never read past its end; for "abc" and "ab",
  // common is 2 and at becomes 2, so the length check reports it.
  size_t at = std::mismatch(first.begin(), first.begin() + common, other.begin()).first - first.begin();
  if (at < common)
    return formatted("at byte %zu: 0x%02x where the first run's has 0x%02x", at, static_cast<unsigned char>(other[at]),
                     static_cast<unsigned char>(first[at]));
  if (other.size() < first.size()) return formatted("at byte %zu: it ends there, the first run's goes on", at);
  if (other.size() > first.size()) return formatted("at byte %zu: it goes on, the first run's ends there", at);
  return "";
}

std::vector<std::string> run_differences(const ProgramRun& first, const ProgramRun& other) {
  std::vector<std::string> differences;
  if (std::string where = output_difference(first.out, other.out); !where.empty())
    differences.push_back("its standard output differs from the first run's " + where);
  if (std::string where = output_difference(first.err, other.err); !where.empty())
    differences.push_back("its standard error differs from the first run's " + where);
  // Files are compared only when both runs kept a copy.
  if (first.files && other.files)
    if (std::string which = tree_difference(*first.files, *other.files); !which.empty())
      differences.push_back("in its copy of the --files folder, " + which);
  return differences;
}
