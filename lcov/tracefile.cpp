#include "tracefile.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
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

void add_count(TracefileLine& a, const TracefileLine& b) { a.count += b.count; }
void add_branch(BranchCount& a, const BranchCount& b) { a.taken = add_taken(a.taken, b.taken); }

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

// A list put in key order, entries of one key combined; most lists are in order already.
template <typename T, typename Key, typename Add>
void order_and_combine(std::vector<T>& list, Key key, Add add) {
  auto by_key = [&](const T& a, const T& b) { return key(a) < key(b); };
  auto out_of_order = [&](const T& a, const T& b) { return !(key(a) < key(b)); };
  if (std::adjacent_find(list.begin(), list.end(), out_of_order) == list.end()) return;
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

// Text gathered in a buffer and written in pieces of 64 KB, each line formatted straight into it:
// a tracefile has a line per source line and per branch, and formatting them through a string
// took tarn-lcov 599 M instructions against 434 M (callgrind, the bench's 20,000-function
// object).
constexpr size_t piece_size = 1 << 16;
constexpr size_t line_room = 96;  // the longest line of numbers: BRDA with four of them

struct TracefileText {
  std::FILE* stream;
  std::vector<char> bytes = std::vector<char>(piece_size + line_room);
  size_t used = 0;
  bool failed = false;
};

void write_waiting(TracefileText& out) {
  if (out.used > 0 && std::fwrite(out.bytes.data(), 1, out.used, out.stream) != out.used) out.failed = true;
  out.used = 0;
}

// Where a line of at most line_room bytes is formatted; used() takes where it ended.
char* room(TracefileText& out) {
  if (out.used >= piece_size) write_waiting(out);
  return out.bytes.data() + out.used;
}
void used(TracefileText& out, const char* end) { out.used = static_cast<size_t>(end - out.bytes.data()); }

// Text of any length (a path, a name).
void put(TracefileText& out, std::string_view text) {
  while (!text.empty()) {
    if (out.used >= piece_size) write_waiting(out);
    size_t length = std::min(text.size(), piece_size - out.used);
    std::memcpy(out.bytes.data() + out.used, text.data(), length);
    out.used += length;
    text.remove_prefix(length);
  }
}

char* copy(char* at, std::string_view text) { return std::char_traits<char>::copy(at, text.data(), text.size()) + text.size(); }

// Most counts and branch numbers are a single digit, and line numbers fit 32 bits, whose
// conversion is the cheaper one.
char* decimal(char* at, int64_t value) {
  if (value >= 0 && value < 10) {
    *at = static_cast<char>('0' + value);
    return at + 1;
  }
  if (value >= 0 && value <= UINT32_MAX) return std::to_chars(at, at + 20, static_cast<uint32_t>(value)).ptr;
  return std::to_chars(at, at + 20, value).ptr;
}

// "KEY:" and a number, and the line end.
void put_total(TracefileText& out, std::string_view key, int64_t value) {
  char* at = decimal(copy(room(out), key), value);
  *at++ = '\n';
  used(out, at);
}

// "KEY:", a number, ",", the name and the line end.
void put_named(TracefileText& out, std::string_view key, int64_t value, std::string_view name) {
  char* at = decimal(copy(room(out), key), value);
  *at++ = ',';
  used(out, at);
  put(out, name);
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
    char* at = decimal(copy(room(out), "BRDA:"), b.line);
    *at++ = ',';
    at = decimal(at, b.block);
    *at++ = ',';
    at = decimal(at, b.number);
    *at++ = ',';
    if (b.taken == never_ran) {
      *at++ = '-';
    } else {
      at = decimal(at, b.taken);
      if (b.taken > 0) ++branches_hit;
    }
    *at++ = '\n';
    used(out, at);
  }
  put_total(out, "BRF:", static_cast<int64_t>(r.branches.size()));
  put_total(out, "BRH:", branches_hit);
  int64_t lines_hit = 0;
  for (const TracefileLine& l : r.lines) {
    char* at = decimal(copy(room(out), "DA:"), l.line);
    *at++ = ',';
    at = decimal(at, l.count);
    *at++ = '\n';
    used(out, at);
    if (l.count > 0) ++lines_hit;
  }
  put_total(out, "LF:", static_cast<int64_t>(r.lines.size()));
  put_total(out, "LH:", lines_hit);
  put(out, "end_of_record\n");
}

// genhtml 2 files each line of a report under a category, and finds none for a function's first
// line unless the line has a count: where the line tables or the inputs give that line no code,
// it gets the entries of the busiest function that starts there. The functions are in line order.
// A record without lines stays without: none is written.
void add_function_lines(SourceRecord& record) {
  if (record.lines.empty()) return;
  std::vector<TracefileLine> added;
  for (const FunctionCount& f : record.functions) {
    auto at = std::lower_bound(record.lines.begin(), record.lines.end(), f.line,
                               [](const TracefileLine& l, int32_t line) { return l.line < line; });
    if (f.line <= 0 || (at != record.lines.end() && at->line == f.line)) continue;
    if (!added.empty() && added.back().line == f.line) {
      added.back().count = std::max(added.back().count, f.count);
    } else {
      added.push_back({f.line, f.count});
    }
  }
  if (!added.empty()) record.lines = merge_sorted(record.lines, added, line_key, add_count);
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
  // Those of a name already met are added to the first, then left out; the views stay valid, as
  // nothing moves before the last of them is looked up.
  std::unordered_map<std::string_view, size_t> seen;
  seen.reserve(functions.size());
  std::vector<bool> repeated(functions.size());
  for (size_t i = 0; i < functions.size(); ++i) {
    auto [first, made] = seen.try_emplace(functions[i].name, i);
    if (made) continue;
    add_function(functions[first->second], functions[i]);
    repeated[i] = true;
  }
  size_t kept = 0;
  for (size_t i = 0; i < functions.size(); ++i)
    if (!repeated[i]) {
      if (kept != i) functions[kept] = std::move(functions[i]);
      ++kept;
    }
  functions.resize(kept);
  return functions;
}

SourceRecord ordered_record(SourceRecord record) {
  for (TracefileLine& line : record.lines) line.count = not_below_zero(line.count);
  order_and_combine(record.lines, line_key, add_count);
  order_and_combine(record.branches, branch_key, add_branch);
  return record;
}

void add_source_record(Tracefile& tracefile, const RecordKey& key, SourceRecord record) {
  add_function_lines(record);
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
  TracefileText out{stream};
  for (const auto& [key, record] : tracefile)
    if (!record.lines.empty()) put_record(out, key, record);
  write_waiting(out);
  // A write that only the flush finds failing (a full disk) is an error too.
  return std::fflush(stream) == 0 && !out.failed && !std::ferror(stream);
}
