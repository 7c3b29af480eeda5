/*
 * Formats the terminal summary of a profile: self costs summed over every recursion level of each
 * function, a header with the total and the number of functions that ran, then the `most` busiest,
 * each with its share of the run.
 */
#include "profile_summary.h"

#include <algorithm>
#include <cinttypes>
#include <map>

#include "formatted.h"

std::vector<std::string> profile_summary(const Profile& profile, uint32_t load_address, const std::string& path,
                                         size_t most) {
  std::map<uint32_t, uint64_t> by_function;
  // Contexts of one function at different levels fold into that function.
  for (const ProfileCost& cost : profile.costs) by_function[profile.contexts[cost.context].function] += cost.instructions;
  std::vector<std::pair<uint64_t, uint32_t>> busiest;
  for (const auto& [function, instructions] : by_function)
    if (instructions > 0) busiest.push_back({instructions, function});
  // The most first; of equals, the first by name.
  std::sort(busiest.begin(), busiest.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return profile.functions[a.second].name < profile.functions[b.second].name;
  });
  std::vector<std::string> lines;
  lines.push_back(formatted("profile of load %s written to %s: %" PRIu64 " instructions in %zu functions",
                            hex32(load_address).c_str(), path.c_str(), profile.instructions, busiest.size()));
  // The header counts every function that ran; only the list is cut to most.
  busiest.resize(std::min(busiest.size(), most));
  // The width fits the first, largest count so the column lines up, and is 1 when the list is
  // empty.
  const int width = busiest.empty() ? 1 : static_cast<int>(std::to_string(busiest[0].first).size());
  for (const auto& [instructions, function] : busiest) {
    // A zero total gives 0% instead of a division by zero.
    double share = profile.instructions ? 100.0 * double(instructions) / double(profile.instructions) : 0.0;
    lines.push_back(formatted("  %*" PRIu64 " %5.1f%%  %s", width, instructions, share,
                              profile.functions[function].name.c_str()));
  }
  return lines;
}
