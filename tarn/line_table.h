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
  int64_t count = 0;
  bool operator==(const LineCount&) const = default;
};

// Read and changed only through the functions below. Each line that occurs has a slot. While the
// file's highest line is within a few times the line words that name it, a line is its own slot
// (the common case, and the fastest); otherwise the slots are handed out as lines occur, and put
// in line order once the walk is over.
struct LineTable {
  bool dense = true;
  std::vector<int64_t> counts;         // per slot; 64 bits, so that a sum of 32-bit counts only widens
  std::vector<unsigned char> is_code;  // per slot
  std::unordered_map<int32_t, uint32_t> slots;  // line to slot, when not dense
  std::vector<int32_t> slot_lines;              // slot to line, when not dense
};

// An empty table for the lines 1 up to below the file's limit.
LineTable make_line_table(const SourceFileEntry& entry);
// A table of these lines with code, given in increasing line order.
LineTable line_table_of(const std::vector<LineCount>& lines);

// What a line held before add_to_line changed it.
struct LineBefore {
  bool is_code = false;
  int64_t count = 0;
};

// Adds `count` to a line from 1 up to below the file's limit and marks it as code.
inline LineBefore add_to_line(LineTable& table, int32_t line, int64_t count) {
  size_t slot = static_cast<size_t>(line);
  if (!table.dense) {
    auto [found, made] = table.slots.try_emplace(line, static_cast<uint32_t>(table.slot_lines.size()));
    if (made) {
      table.counts.push_back(0);
      table.is_code.push_back(0);
      table.slot_lines.push_back(line);
    }
    slot = found->second;
  }
  LineBefore before{table.is_code[slot] != 0, table.counts[slot]};
  table.counts[slot] += count;
  table.is_code[slot] = 1;
  return before;
}

// Puts the lines in order once every line has occurred; add_to_line is not used afterwards.
void order_line_table(LineTable& table);

// Calls visit(line, count) for every line with code, in line order (the table ordered).
template <typename Visit>
void for_each_code_line(const LineTable& table, Visit visit) {
  for (size_t slot = 0; slot < table.counts.size(); ++slot) {
    if (!table.is_code[slot]) continue;
    visit(table.dense ? static_cast<int32_t>(slot) : table.slot_lines[slot], table.counts[slot]);
  }
}

// Whether any line has code.
bool has_code_lines(const LineTable& table);

// Reads the lines of an ordered table as a listing meets them, in increasing line order.
struct CodeLineCursor {
  size_t next_slot = 0;
};

// The count of `line` when it has code, none otherwise; every line asked for must be above the
// one asked for before.
inline const int64_t* code_line_count(const LineTable& table, CodeLineCursor& cursor, int32_t line) {
  if (table.dense) {
    auto slot = static_cast<size_t>(line);
    return slot < table.counts.size() && table.is_code[slot] ? &table.counts[slot] : nullptr;
  }
  const std::vector<int32_t>& lines = table.slot_lines;
  while (cursor.next_slot < lines.size() && lines[cursor.next_slot] < line) ++cursor.next_slot;
  if (cursor.next_slot < lines.size() && lines[cursor.next_slot] == line)
    return &table.counts[cursor.next_slot];
  return nullptr;
}
