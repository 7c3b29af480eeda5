#include "line_table.h"

#include <algorithm>

namespace {

// A dense table may hold this many lines beyond four per line word: a few kilobytes, however
// sparse the lines.
constexpr size_t dense_slack = 4096;

}  // namespace

LineTable make_line_table(const SourceFileEntry& entry) {
  LineTable table;
  size_t limit = static_cast<size_t>(std::max(entry.line_limit, 0));
  table.dense = limit <= 4 * entry.line_words + dense_slack;
  if (table.dense) {
    table.counts.assign(limit, 0);
    table.is_code.assign(limit, 0);
  }
  return table;
}

std::vector<LineCount> lines_with_code(const LineTable& table) {
  std::vector<LineCount> lines;
  if (table.dense) {
    for (size_t line = 1; line < table.counts.size(); ++line)
      if (table.is_code[line]) lines.push_back({static_cast<int32_t>(line), table.counts[line]});
    return lines;
  }
  lines.reserve(table.slot_lines.size());
  for (size_t slot = 0; slot < table.slot_lines.size(); ++slot)
    if (table.is_code[slot]) lines.push_back({table.slot_lines[slot], table.counts[slot]});
  std::sort(lines.begin(), lines.end(), [](const LineCount& a, const LineCount& b) { return a.line < b.line; });
  return lines;
}
