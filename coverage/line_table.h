// The state of the lines of one source file that the basic block words name: how often each ran
// and whether it holds code. It grows with the lines that occur, not with the highest of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "source_scan.h"

// A line with code and its count.
struct LineCount {
  int32_t line = 0;
  int64_t count = 0;  // 64 bits, so that a sum of 32-bit counts only widens the field
};

// Each line that occurs has a slot. While the file's highest line is within a few times the line
// words that name it, a line is its own slot (the common case, and the fastest); otherwise the
// slots are handed out as lines occur.
struct LineTable {
  bool dense = true;
  std::vector<int64_t> counts;         // per slot
  std::vector<unsigned char> is_code;  // per slot
  std::unordered_map<int32_t, uint32_t> slots;  // line to slot, when not dense
  std::vector<int32_t> slot_lines;              // slot to line, when not dense
};

LineTable make_line_table(const SourceFileEntry& entry);

// The slot of a line from 1 up to below the file's limit, made when the line first occurs.
inline size_t line_slot(LineTable& table, int32_t line) {
  if (table.dense) return static_cast<size_t>(line);
  auto [found, made] = table.slots.try_emplace(line, static_cast<uint32_t>(table.slot_lines.size()));
  if (made) {
    table.counts.push_back(0);
    table.is_code.push_back(0);
    table.slot_lines.push_back(line);
  }
  return found->second;
}

// The lines with code, in line order.
std::vector<LineCount> lines_with_code(const LineTable& table);
