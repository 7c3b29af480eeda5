#include "tracefile.h"

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <unordered_map>

#include "report_text.h"
#include "text_output.h"

namespace {

int64_t not_below_zero(int64_t count) { return count < 0 ? 0 : count; }

auto branch_key(const BranchCount& c) { return std::pair(c.line, c.number); }
bool by_line_and_name(const FunctionCount& a, const FunctionCount& b) {
  return std::tie(a.line, a.name) < std::tie(b.line, b.name);
}

// lcov knows a record's functions by name: two of one name are one function, at the first line.
void add_function(FunctionCount& a, const FunctionCount& b) {
  a.line = std::min(a.line, b.line);
  a.count += b.count;
}

int64_t add_taken(int64_t a, int64_t b) {
  if (a == never_ran) return b;
  if (b == never_ran) return a;
  return a + b;
}

// Merges two lists sorted by `key`; entries with equal keys are combined by `add`.
template <typename T, typename Key, typename Add>
std::vector<T> merge_sorted(std::vector<T>& a, std::vector<T>& b, Key key, Add add) {
  std::vector<T> merged;
  merged.reserve(a.size() + b.size());
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    if (j == b.size() || (i < a.size() && key(a[i]) < key(b[j]))) {
      merged.push_back(std::move(a[i++]));
    } else if (i == a.size() || key(b[j]) < key(a[i])) {
      merged.push_back(std::move(b[j++]));
    } else {
      merged.push_back(std::move(a[i++]));
      add(merged.back(), b[j++]);
    }
  }
  return merged;
}

auto line_key(const LineCount& c) { return c.line; }

// A line's count as written and as added up: never below zero.
std::vector<LineCount> code_lines(const LineTable& table) {
  std::vector<LineCount> lines;
  for_each_code_line(table, [&](int32_t line, int64_t count) { lines.push_back({line, not_below_zero(count)}); });
  return lines;
}

// The lines of two tables added up, as a table of the lines that occur.
LineTable add_line_tables(const LineTable& a, const LineTable& b) {
  std::vector<LineCount> left = code_lines(a), right = code_lines(b);
  return line_table_of(merge_sorted(left, right, line_key, [](LineCount& x, const LineCount& y) { x.count += y.count; }));
}

// "KEY:" and a number, and the line end.
void put_total(TextOutput& out, std::string_view key, int64_t value) {
  char* at = format_text(line_room(out), key);
  at = format_decimal(at, value);
  *at++ = '\n';
  line_room_used(out, at);
}

// "KEY:", a number, ",", the name and the line end.
void put_named(TextOutput& out, std::string_view key, int64_t value, std::string_view name) {
  char* at = format_text(line_room(out), key);
  at = format_decimal(at, value);
  *at++ = ',';
  line_room_used(out, at);
  put_text(out, name);
  put_text(out, "\n");
}

void put_record(TextOutput& out, const std::string& path, const SourceRecord& r, std::string_view test_name) {
  put_text(out, "TN:");
  put_text(out, test_name);
  put_text(out, "\nSF:");
  put_text(out, path);
  put_text(out, "\n");
  for (const FunctionCount& f : r.functions) put_named(out, "FN:", f.line, f.name);
  int64_t functions_hit = 0;
  for (const FunctionCount& f : r.functions) {
    put_named(out, "FNDA:", f.count, f.name);
    if (f.count > 0) ++functions_hit;
  }
  put_total(out, "FNF:", static_cast<int64_t>(r.functions.size()));
  put_total(out, "FNH:", functions_hit);
  int64_t branches_hit = 0;
  for (const BranchCount& b : r.branches) {
    char* at = format_text(line_room(out), "BRDA:");
    at = format_decimal(at, b.line);
    at = format_text(at, ",0,");
    at = format_decimal(at, b.number);
    *at++ = ',';
    if (b.taken == never_ran) {
      *at++ = '-';
    } else {
      at = format_decimal(at, b.taken);
      if (b.taken > 0) ++branches_hit;
    }
    *at++ = '\n';
    line_room_used(out, at);
  }
  put_total(out, "BRF:", static_cast<int64_t>(r.branches.size()));
  put_total(out, "BRH:", branches_hit);
  int64_t lines_found = 0, lines_hit = 0;
  for_each_code_line(r.lines, [&](int32_t line, int64_t count) {
    count = not_below_zero(count);
    char* at = format_text(line_room(out), "DA:");
    at = format_decimal(at, line);
    *at++ = ',';
    at = format_decimal(at, count);
    *at++ = '\n';
    line_room_used(out, at);
    ++lines_found;
    if (count > 0) ++lines_hit;
  });
  put_total(out, "LF:", lines_found);
  put_total(out, "LH:", lines_hit);
  put_text(out, "end_of_record\n");
}

}  // namespace

SourceRecord make_source_record(FileCoverage& coverage) {
  SourceRecord record;
  record.lines = std::move(coverage.lines);

  // tarn -b lists a line's entries in the order the walk made them; the walk meets lines in any
  // order, so the entries are put in line order keeping that order within a line.
  record.branches.reserve(coverage.branches.size());
  for (const LineBranch& b : coverage.branches) {
    if (b.is_call) continue;
    int64_t taken = b.block_count == 0 ? never_ran : not_below_zero(b.arc_count);
    record.branches.push_back({static_cast<int32_t>(b.line), 0, taken});
  }
  auto by_line = [](const BranchCount& a, const BranchCount& b) { return a.line < b.line; };
  if (!std::is_sorted(record.branches.begin(), record.branches.end(), by_line))
    std::stable_sort(record.branches.begin(), record.branches.end(), by_line);
  for (size_t i = 0; i < record.branches.size(); ++i) {
    if (i > 0 && record.branches[i - 1].line == record.branches[i].line)
      record.branches[i].number = record.branches[i - 1].number + 1;
  }

  return record;
}

std::vector<FunctionCount> function_counts(std::vector<FunctionStart> functions) {
  auto by_line = [](const FunctionStart& a, const FunctionStart& b) {
    return std::tie(a.first_line, a.name) < std::tie(b.first_line, b.name);
  };
  // The walk meets a file's functions mostly in line order already.
  if (!std::is_sorted(functions.begin(), functions.end(), by_line))
    std::sort(functions.begin(), functions.end(), by_line);
  std::vector<FunctionCount> counts;
  counts.reserve(functions.size());
  // The names lie in the basic block words, which outlive this.
  std::unordered_map<std::string_view, size_t> seen;
  seen.reserve(functions.size());
  for (const FunctionStart& f : functions) {
    FunctionCount count{f.first_line, std::string(f.name), not_below_zero(f.entry_count)};
    auto [found, made] = seen.try_emplace(f.name, counts.size());
    if (made) {
      counts.push_back(std::move(count));
    } else {
      add_function(counts[found->second], count);
    }
  }
  return counts;
}

void add_source_record(Tracefile& tracefile, const std::string& path, SourceRecord record) {
  auto [found, made] = tracefile.try_emplace(path, std::move(record));
  if (made) return;
  SourceRecord& kept = found->second;
  kept.lines = add_line_tables(kept.lines, record.lines);
  kept.branches = merge_sorted(kept.branches, record.branches, branch_key,
                               [](BranchCount& a, const BranchCount& b) { a.taken = add_taken(a.taken, b.taken); });
  // The views stay valid: nothing is added before the room for everything is made.
  std::vector<FunctionCount>& functions = kept.functions;
  functions.reserve(functions.size() + record.functions.size());
  std::unordered_map<std::string_view, size_t> index;
  for (size_t i = 0; i < functions.size(); ++i) index.emplace(functions[i].name, i);
  for (FunctionCount& f : record.functions) {
    auto found = index.find(f.name);
    if (found != index.end()) {
      add_function(functions[found->second], f);
    } else {
      functions.push_back(std::move(f));
    }
  }
  std::sort(functions.begin(), functions.end(), by_line_and_name);
}

bool write_tracefile(std::FILE* stream, const Tracefile& tracefile, std::string_view test_name) {
  TextOutput out{stream};
  for (const auto& [path, record] : tracefile)
    if (has_code_lines(record.lines)) put_record(out, path, record, test_name);
  bool written = flush_text(out);
  // A write that only the flush finds failing (a full disk) is an error too.
  return std::fflush(stream) == 0 && written && !std::ferror(stream);
}
