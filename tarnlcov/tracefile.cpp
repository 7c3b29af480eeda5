#include "tracefile.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <tuple>

namespace {

int64_t not_below_zero(int64_t count) { return count < 0 ? 0 : count; }

auto line_key(const LineCount& c) { return c.line; }
auto branch_key(const BranchCount& c) { return std::pair(c.line, c.number); }
const std::string& function_key(const FunctionCount& c) { return c.name; }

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

void append_number(std::string& out, int64_t value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// "KEY:" and a number, and the line end.
void append_total(std::string& out, std::string_view key, int64_t value) {
  out += key;
  append_number(out, value);
  out += '\n';
}

void append_record(std::string& out, const std::string& path, const SourceRecord& r,
                   std::string_view test_name) {
  out += "TN:";
  out += test_name;
  out += "\nSF:";
  out += path;
  out += '\n';
  // By first line, as lcov writes them.
  std::vector<const FunctionCount*> functions;
  for (const FunctionCount& f : r.functions) functions.push_back(&f);
  std::sort(functions.begin(), functions.end(), [](const FunctionCount* a, const FunctionCount* b) {
    return std::tie(a->line, a->name) < std::tie(b->line, b->name);
  });
  for (const FunctionCount* f : functions) {
    out += "FN:";
    append_number(out, f->line);
    out += ',';
    out += f->name;
    out += '\n';
  }
  int64_t functions_hit = 0;
  for (const FunctionCount* f : functions) {
    out += "FNDA:";
    append_number(out, f->count);
    out += ',';
    out += f->name;
    out += '\n';
    if (f->count > 0) ++functions_hit;
  }
  append_total(out, "FNF:", static_cast<int64_t>(r.functions.size()));
  append_total(out, "FNH:", functions_hit);
  int64_t branches_hit = 0;
  for (const BranchCount& b : r.branches) {
    out += "BRDA:";
    append_number(out, b.line);
    out += ",0,";
    append_number(out, b.number);
    out += ',';
    if (b.taken == never_ran) {
      out += '-';
    } else {
      append_number(out, b.taken);
      if (b.taken > 0) ++branches_hit;
    }
    out += '\n';
  }
  append_total(out, "BRF:", static_cast<int64_t>(r.branches.size()));
  append_total(out, "BRH:", branches_hit);
  int64_t lines_hit = 0;
  for (const LineCount& l : r.lines) {
    out += "DA:";
    append_number(out, l.line);
    out += ',';
    append_number(out, l.count);
    out += '\n';
    if (l.count > 0) ++lines_hit;
  }
  append_total(out, "LF:", static_cast<int64_t>(r.lines.size()));
  append_total(out, "LH:", lines_hit);
  out += "end_of_record\n";
}

}  // namespace

SourceRecord make_source_record(const FileCoverage& coverage) {
  SourceRecord record;
  for_each_code_line(coverage.lines, [&](int32_t line, int64_t count) {
    record.lines.push_back({line, not_below_zero(count)});
  });

  // tarn -b lists a line's entries in the order the walk made them; the walk meets lines in any
  // order, so the entries are put in line order keeping that order within a line.
  record.branches.reserve(coverage.branches.size());
  for (const LineBranch& b : coverage.branches) {
    if (b.is_call) continue;
    int64_t taken = b.block_count == 0 ? never_ran : not_below_zero(b.arc_count);
    record.branches.push_back({static_cast<int32_t>(b.line), 0, taken});
  }
  std::stable_sort(record.branches.begin(), record.branches.end(),
                   [](const BranchCount& a, const BranchCount& b) { return a.line < b.line; });
  for (size_t i = 0; i < record.branches.size(); ++i) {
    if (i > 0 && record.branches[i - 1].line == record.branches[i].line)
      record.branches[i].number = record.branches[i - 1].number + 1;
  }

  return record;
}

std::vector<FunctionCount> function_counts(const std::vector<FunctionStart>& functions) {
  std::vector<FunctionCount> counts;
  for (const FunctionStart& f : functions)
    counts.push_back({f.first_line, std::string(f.name), not_below_zero(f.entry_count)});
  std::sort(counts.begin(), counts.end(),
            [](const FunctionCount& a, const FunctionCount& b) { return function_key(a) < function_key(b); });
  std::vector<FunctionCount> unique;
  for (FunctionCount& f : counts) {
    if (!unique.empty() && function_key(unique.back()) == function_key(f)) {
      add_function(unique.back(), f);
    } else {
      unique.push_back(std::move(f));
    }
  }
  return unique;
}

void add_source_record(Tracefile& tracefile, const std::string& path, SourceRecord record) {
  auto [found, made] = tracefile.try_emplace(path, std::move(record));
  if (made) return;
  SourceRecord& kept = found->second;
  kept.lines = merge_sorted(kept.lines, record.lines, line_key,
                            [](LineCount& a, const LineCount& b) { a.count += b.count; });
  kept.branches = merge_sorted(kept.branches, record.branches, branch_key,
                               [](BranchCount& a, const BranchCount& b) { a.taken = add_taken(a.taken, b.taken); });
  kept.functions = merge_sorted(kept.functions, record.functions, function_key, add_function);
}

std::string format_tracefile(const Tracefile& tracefile, std::string_view test_name) {
  // Each line with code, branch and function takes a few dozen characters.
  size_t room = 0;
  for (const auto& [path, record] : tracefile)
    room += 128 + 2 * path.size() + 24 * record.lines.size() + 32 * record.branches.size() +
            64 * record.functions.size();
  std::string out;
  out.reserve(room);
  for (const auto& [path, record] : tracefile)
    if (!record.lines.empty()) append_record(out, path, record, test_name);
  return out;
}

bool write_tracefile(std::FILE* stream, std::string_view text) {
  // A short write, or one that only the flush finds failing (a full disk), is an error.
  bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  return std::fflush(stream) == 0 && written && !std::ferror(stream);
}
