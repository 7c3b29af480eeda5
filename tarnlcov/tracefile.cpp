#include "tracefile.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <unordered_map>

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

// A line's count as written and as added up: never below zero.
struct LineCount {
  int32_t line = 0;
  int64_t count = 0;
};
auto line_key(const LineCount& c) { return c.line; }

std::vector<LineCount> code_lines(const LineTable& table) {
  std::vector<LineCount> lines;
  for_each_code_line(table, [&](int32_t line, int64_t count) { lines.push_back({line, not_below_zero(count)}); });
  return lines;
}

// The lines of two tables added up, as a table of the lines that occur.
LineTable add_line_tables(const LineTable& a, const LineTable& b) {
  std::vector<LineCount> left = code_lines(a), right = code_lines(b);
  std::vector<LineCount> sum = merge_sorted(left, right, line_key,
                                            [](LineCount& x, const LineCount& y) { x.count += y.count; });
  LineTable table;
  table.dense = false;
  for (const LineCount& l : sum) {
    table.slot_lines.push_back(l.line);
    table.counts.push_back(l.count);
  }
  table.is_code.assign(sum.size(), 1);
  return table;
}

size_t code_line_count(const LineTable& table) {
  return static_cast<size_t>(std::count_if(table.is_code.begin(), table.is_code.end(),
                                           [](unsigned char is_code) { return is_code != 0; }));
}

// The tracefile goes out through one small buffer, written whenever it fills, which stays in the
// cache; one string of the tracefile's size had every page of it faulted in, and grew by appends.
struct TracefileOut {
  std::FILE* stream;
  std::vector<char> buffer = std::vector<char>(1 << 16);
  size_t used = 0;
  bool failed = false;
};

void flush(TracefileOut& out) {
  if (out.used > 0 && std::fwrite(out.buffer.data(), 1, out.used, out.stream) != out.used) out.failed = true;
  out.used = 0;
}

void put(TracefileOut& out, std::string_view text) {
  if (out.used + text.size() > out.buffer.size()) {
    flush(out);
    if (text.size() > out.buffer.size()) {
      if (std::fwrite(text.data(), 1, text.size(), out.stream) != text.size()) out.failed = true;
      return;
    }
  }
  std::memcpy(out.buffer.data() + out.used, text.data(), text.size());
  out.used += text.size();
}

// Room for a line of numbers: a key, three numbers and their separators.
constexpr size_t number_line_room = 96;

// Makes room for one line of numbers and returns where it goes; line_done() takes its end.
char* line_start(TracefileOut& out) {
  if (out.used + number_line_room > out.buffer.size()) flush(out);
  return out.buffer.data() + out.used;
}
void line_done(TracefileOut& out, char* end) { out.used = static_cast<size_t>(end - out.buffer.data()); }

char* copy(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}
// Line numbers and most counts fit 32 bits, whose conversion is the cheaper one.
char* number(char* at, int64_t value) {
  // Most counts, and the branch numbers, are a single digit.
  if (value >= 0 && value < 10) {
    *at = static_cast<char>('0' + value);
    return at + 1;
  }
  if (value >= 0 && value <= UINT32_MAX) return std::to_chars(at, at + 20, static_cast<uint32_t>(value)).ptr;
  return std::to_chars(at, at + 20, value).ptr;
}

// The text of the line number written last. A record's lines come in increasing order, mostly
// one after another, and a line's branches share its number; adding one to the last digit costs
// much less than formatting the number anew, which line numbers of six digits make dear.
struct LineNumberText {
  int64_t line = -2;
  char text[16] = {};
  size_t size = 0;
};

// Writes the text of `line` at `at`, which has room for 16 bytes; returns its end. The copy is of
// a fixed size (two moves rather than a call), its bytes past the number overwritten next.
char* line_text(char* at, LineNumberText& t, int32_t line) {
  if (line != t.line) {
    if (line == t.line + 1 && t.text[t.size - 1] != '9') {
      ++t.text[t.size - 1];
    } else {
      t.size = static_cast<size_t>(number(t.text, line) - t.text);
    }
    t.line = line;
  }
  std::memcpy(at, t.text, sizeof t.text);
  return at + t.size;
}

void put_number(TracefileOut& out, int64_t value) { line_done(out, number(line_start(out), value)); }

// "KEY:" and a number, and the line end.
void put_total(TracefileOut& out, std::string_view key, int64_t value) {
  put(out, key);
  put_number(out, value);
  put(out, "\n");
}

void put_record(TracefileOut& out, const std::string& path, const SourceRecord& r, std::string_view test_name) {
  put(out, "TN:");
  put(out, test_name);
  put(out, "\nSF:");
  put(out, path);
  put(out, "\n");
  for (const FunctionCount& f : r.functions) {
    put(out, "FN:");
    put_number(out, f.line);
    put(out, ",");
    put(out, f.name);
    put(out, "\n");
  }
  int64_t functions_hit = 0;
  for (const FunctionCount& f : r.functions) {
    put(out, "FNDA:");
    put_number(out, f.count);
    put(out, ",");
    put(out, f.name);
    put(out, "\n");
    if (f.count > 0) ++functions_hit;
  }
  put_total(out, "FNF:", static_cast<int64_t>(r.functions.size()));
  put_total(out, "FNH:", functions_hit);
  int64_t branches_hit = 0;
  LineNumberText branch_line;
  for (const BranchCount& b : r.branches) {
    char* at = copy(number(copy(line_text(copy(line_start(out), "BRDA:"), branch_line, b.line), ",0,"), b.number), ",");
    if (b.taken == never_ran) {
      at = copy(at, "-\n");
    } else {
      at = copy(number(at, b.taken), "\n");
      if (b.taken > 0) ++branches_hit;
    }
    line_done(out, at);
  }
  put_total(out, "BRF:", static_cast<int64_t>(r.branches.size()));
  put_total(out, "BRH:", branches_hit);
  int64_t lines_found = 0, lines_hit = 0;
  LineNumberText code_line;
  for_each_code_line(r.lines, [&](int32_t line, int64_t count) {
    count = not_below_zero(count);
    line_done(out, copy(number(copy(line_text(copy(line_start(out), "DA:"), code_line, line), ","), count), "\n"));
    ++lines_found;
    if (count > 0) ++lines_hit;
  });
  put_total(out, "LF:", lines_found);
  put_total(out, "LH:", lines_hit);
  put(out, "end_of_record\n");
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
  TracefileOut out{stream};
  for (const auto& [path, record] : tracefile)
    if (code_line_count(record.lines) > 0) put_record(out, path, record, test_name);
  flush(out);
  // A write that only the flush finds failing (a full disk) is an error too.
  return std::fflush(stream) == 0 && !out.failed && !std::ferror(stream);
}
