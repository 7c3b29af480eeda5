#include "tracefile.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <tuple>
#include <unordered_map>

namespace {

int64_t not_below_zero(int64_t count) { return count < 0 ? 0 : count; }

auto line_key(const TracefileLine& c) { return c.line; }
auto branch_key(const BranchCount& c) { return std::tuple(c.line, c.block, c.number); }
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

// A list put in key order, entries of one key combined.
template <typename T, typename Key, typename Add>
void order_and_combine(std::vector<T>& list, Key key, Add add) {
  auto by_key = [&](const T& a, const T& b) { return key(a) < key(b); };
  if (!std::is_sorted(list.begin(), list.end(), by_key)) std::stable_sort(list.begin(), list.end(), by_key);
  size_t kept = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (kept > 0 && key(list[kept - 1]) == key(list[i])) {
      add(list[kept - 1], list[i]);
    } else {
      if (kept != i) list[kept] = std::move(list[i]);
      ++kept;
    }
  }
  list.resize(kept);
}

// Text gathered in pieces of 64 KB, as the reporter's listings are written.
constexpr size_t piece_size = 1 << 16;

struct TracefileText {
  std::FILE* stream;
  std::string bytes;
  bool failed = false;
};

void write_waiting(TracefileText& out) {
  if (!out.bytes.empty() && std::fwrite(out.bytes.data(), 1, out.bytes.size(), out.stream) != out.bytes.size())
    out.failed = true;
  out.bytes.clear();
}

void put(TracefileText& out, std::string_view text) {
  out.bytes.append(text);
  if (out.bytes.size() >= piece_size) write_waiting(out);
}

void put_number(TracefileText& out, int64_t value) {
  char digits[24];
  out.bytes.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// "KEY:" and a number, and the line end.
void put_total(TracefileText& out, std::string_view key, int64_t value) {
  out.bytes.append(key);
  put_number(out, value);
  put(out, "\n");
}

// "KEY:", a number, ",", the name and the line end.
void put_named(TracefileText& out, std::string_view key, int64_t value, std::string_view name) {
  out.bytes.append(key);
  put_number(out, value);
  out.bytes.push_back(',');
  out.bytes.append(name);
  put(out, "\n");
}

void put_record(TracefileText& out, const RecordKey& key, const SourceRecord& r) {
  put(out, "TN:");
  put(out, key.test_name);
  put(out, "\nSF:");
  put(out, key.path);
  put(out, "\n");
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
    out.bytes.append("BRDA:");
    put_number(out, b.line);
    out.bytes.push_back(',');
    put_number(out, b.block);
    out.bytes.push_back(',');
    put_number(out, b.number);
    out.bytes.push_back(',');
    if (b.taken == never_ran) {
      out.bytes.push_back('-');
    } else {
      put_number(out, b.taken);
      if (b.taken > 0) ++branches_hit;
    }
    put(out, "\n");
  }
  put_total(out, "BRF:", static_cast<int64_t>(r.branches.size()));
  put_total(out, "BRH:", branches_hit);
  int64_t lines_hit = 0;
  for (const TracefileLine& l : r.lines) {
    out.bytes.append("DA:");
    put_number(out, l.line);
    out.bytes.push_back(',');
    put_number(out, l.count);
    put(out, "\n");
    if (l.count > 0) ++lines_hit;
  }
  put_total(out, "LF:", static_cast<int64_t>(r.lines.size()));
  put_total(out, "LH:", lines_hit);
  put(out, "end_of_record\n");
}

}  // namespace

std::string tracefile_test_name(std::string_view name) {
  std::string word(name);
  for (char& c : word)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
  return word;
}

std::vector<FunctionCount> distinct_functions(std::vector<FunctionCount> functions) {
  // Most lists come in line order already.
  if (!std::is_sorted(functions.begin(), functions.end(), by_line_and_name))
    std::sort(functions.begin(), functions.end(), by_line_and_name);
  std::vector<FunctionCount> counts;
  counts.reserve(functions.size());
  // The views stay valid: `counts` never grows past the room made for it.
  std::unordered_map<std::string_view, size_t> seen;
  seen.reserve(functions.size());
  for (FunctionCount& f : functions) {
    auto found = seen.find(f.name);
    if (found != seen.end()) {
      add_function(counts[found->second], f);
    } else {
      counts.push_back(std::move(f));
      seen.emplace(counts.back().name, counts.size() - 1);
    }
  }
  return counts;
}

void add_source_record(Tracefile& tracefile, const RecordKey& key, SourceRecord record) {
  auto add_count = [](TracefileLine& a, const TracefileLine& b) { a.count += b.count; };
  auto add_branch = [](BranchCount& a, const BranchCount& b) { a.taken = add_taken(a.taken, b.taken); };
  for (TracefileLine& line : record.lines) line.count = not_below_zero(line.count);
  order_and_combine(record.lines, line_key, add_count);
  order_and_combine(record.branches, branch_key, add_branch);
  auto [found, made] = tracefile.try_emplace(key, std::move(record));
  if (made) return;
  SourceRecord& kept = found->second;
  kept.lines = merge_sorted(kept.lines, record.lines, line_key, add_count);
  kept.branches = merge_sorted(kept.branches, record.branches, branch_key, add_branch);
  // The views stay valid: nothing is added before the room for everything is made.
  std::vector<FunctionCount>& functions = kept.functions;
  functions.reserve(functions.size() + record.functions.size());
  std::unordered_map<std::string_view, size_t> index;
  for (size_t i = 0; i < functions.size(); ++i) index.emplace(functions[i].name, i);
  for (FunctionCount& f : record.functions) {
    auto known = index.find(f.name);
    if (known != index.end()) {
      add_function(functions[known->second], f);
    } else {
      functions.push_back(std::move(f));
    }
  }
  std::sort(functions.begin(), functions.end(), by_line_and_name);
}

void add_tracefile(Tracefile& tracefile, Tracefile added) {
  for (auto& [key, record] : added) add_source_record(tracefile, key, std::move(record));
}

bool write_tracefile(std::FILE* stream, const Tracefile& tracefile) {
  TracefileText out{stream, {}};
  out.bytes.reserve(piece_size + 4096);
  for (const auto& [key, record] : tracefile)
    if (!record.lines.empty()) put_record(out, key, record);
  write_waiting(out);
  // A write that only the flush finds failing (a full disk) is an error too.
  return std::fflush(stream) == 0 && !out.failed && !std::ferror(stream);
}
