/*
 * Builds line tables and puts them in order. make_line_table chooses the dense layout, where a
 * line is its own slot, or the sparse one from the file's limit and its line word count.
 * line_table_of fills a sparse table from lines already in order, and order_line_table sorts a
 * sparse table's slots by line once the walk has added every line.
 */
#include "line_table.h"

#include <algorithm>
#include <numeric>

namespace {

// A dense table may hold this many lines beyond four per line word: a few kilobytes, however
// sparse the lines.
constexpr size_t dense_slack = 4096;

// Element i of the result is values[order[i]]; order must hold only valid indices of values.
template <typename T>
std::vector<T> in_order(const std::vector<T>& values, const std::vector<uint32_t>& order) {
  std::vector<T> ordered;
  ordered.reserve(values.size());
  for (uint32_t slot : order) ordered.push_back(values[slot]);
  return ordered;
}

}  // namespace

LineTable make_line_table(const SourceFileEntry& entry) {
  LineTable table;
  size_t limit = static_cast<size_t>(std::max(entry.line_limit, 0));
  // For example, with 10 line words the bound is 40 + 4096 = 4136: a limit of 4000 is dense with
  // 4000 slots (slot 0 unused), and a limit of 5000 is sparse. A negative limit becomes 0, which
  // gives an empty dense table.
  table.dense = limit <= 4 * entry.line_words + dense_slack;
  if (table.dense) {
    table.counts.assign(limit, 0);
    table.is_code.assign(limit, 0);
  }
  return table;
}

LineTable line_table_of(const std::vector<LineCount>& lines) {
  LineTable table;
  // The lines arrive in increasing order, so slot_lines is already ordered and code_line_count can
  // walk it directly.
  table.dense = false;
  for (const LineCount& l : lines) {
    table.slot_lines.push_back(l.line);
    table.counts.push_back(l.count);
  }
  table.is_code.assign(lines.size(), 1);
  return table;
}

bool has_code_lines(const LineTable& table) {
  return std::find(table.is_code.begin(), table.is_code.end(), 1) != table.is_code.end();
}

void order_line_table(LineTable& table) {
  if (table.dense) return;
  // Sorts a permutation of slot indices by line and applies it to all three per-slot vectors, so
  // they stay aligned. For example, slot_lines {7, 3, 5} gives the order {1, 2, 0} and the lines
  // {3, 5, 7}. The line-to-slot map is cleared because its indices are now stale.
  std::vector<uint32_t> order(table.slot_lines.size());
  std::iota(order.begin(), order.end(), uint32_t{0});
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return table.slot_lines[a] < table.slot_lines[b]; });
  table.counts = in_order(table.counts, order);
  table.is_code = in_order(table.is_code, order);
  table.slot_lines = in_order(table.slot_lines, order);
  table.slots.clear();
}
