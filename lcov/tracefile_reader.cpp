/*
 * Parses an lcov tracefile's text line by line into a Tracefile. read_tracefile keeps the latest
 * TN name, opens an OpenRecord at each SF line and hands each record line to read_line; at
 * end_of_record, close_record adds the record to the result through add_source_record. FNDA counts
 * are held by name until the record closes, because they follow the FN lines they belong to. The
 * first malformed line stops reading with a fault naming its line number, and the records closed
 * before it stay in the result.
 */
#include "tracefile_reader.h"

#include <charconv>
#include <optional>
#include <utility>

namespace {

// The whole text as a signed decimal: nothing when any character is left over, when it is empty or
// when it overflows int64_t, so "12x" and "" give nothing and "-3" gives -3.
std::optional<int64_t> number(std::string_view text) {
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Line, block and branch numbers all pass through here, so each must fit a non-negative int32_t:
// "-1" and "2147483648" both give nothing.
std::optional<int32_t> line_number(std::string_view text) {
  std::optional<int64_t> value = number(text);
  if (!value || *value < 0 || *value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(*value);
}

// The text before the first comma, and what follows it.
std::pair<std::string_view, std::string_view> split(std::string_view text) {
  // With no comma the whole text is the first part and the rest is empty, so "5" splits into "5"
  // and "".
  size_t comma = text.find(',');
  if (comma == std::string_view::npos) return {text, {}};
  return {text.substr(0, comma), text.substr(comma + 1)};
}

// One record being read: where it goes, its parts, and its functions' counts, which come by
// name after the FN lines.
struct OpenRecord {
  RecordKey key;
  SourceRecord record;
  // FNDA counts in the order they came, any below zero as 0, possibly several for one name.
  std::vector<std::pair<std::string, int64_t>> counts;
};

// Whether the line, of a known kind, was read into the record.
bool read_line(std::string_view kind, std::string_view rest, OpenRecord& open) {
  SourceRecord& r = open.record;
  if (kind == "DA") {
    auto [line, after] = split(rest);
    std::optional<int32_t> at = line_number(line);
    std::optional<int64_t> count = number(split(after).first);
    if (!at || !count) return false;
    r.lines.push_back({*at, *count});
    return true;
  }
  if (kind == "FN") {
    auto [line, name] = split(rest);
    // Later versions write the last line too: FN:first,last,name.
    auto [maybe_last, after] = split(name);
    // The middle field is taken as a last line only when it is a line number and something follows
    // it: "FN:3,9,f" gives f at 3, while "FN:3,f,g" keeps the name "f,g".
    if (!after.empty() && line_number(maybe_last)) name = after;
    std::optional<int32_t> at = line_number(line);
    if (!at || name.empty()) return false;
    r.functions.push_back({*at, std::string(name), 0});
    return true;
  }
  if (kind == "FNDA") {
    auto [count, name] = split(rest);
    std::optional<int64_t> value = number(count);
    if (!value || name.empty()) return false;
    open.counts.emplace_back(std::string(name), *value < 0 ? 0 : *value);
    return true;
  }
  if (kind == "BRDA") {
    auto [line, after_line] = split(rest);
    auto [block, after_block] = split(after_line);
    auto [branch, taken] = split(after_block);
    std::optional<int32_t> at = line_number(line), b = line_number(block), n = line_number(branch);
    // "-" reads as never_ran, and so does a written -1; any taken count below -1 is refused.
    std::optional<int64_t> count = taken == "-" ? std::optional<int64_t>(never_ran) : number(taken);
    if (!at || !b || !n || !count || *count < never_ran) return false;
    r.branches.push_back({*at, *b, *n, *count});
    return true;
  }
  return true;  // a total, worked out again when written
}

void close_record(OpenRecord& open, Tracefile& tracefile) {
  // A count without its FN line names a function of unknown place: lcov's tools drop it.
  for (auto& [name, count] : open.counts)
    for (FunctionCount& f : open.record.functions)
      if (f.name == name) f.count += count;
  // add_source_record takes a record that is already ordered and has distinct function names, so
  // both steps come before it.
  open.record.functions = distinct_functions(std::move(open.record.functions));
  add_source_record(tracefile, open.key, ordered_record(std::move(open.record)));
}

}  // namespace

TracefileRead read_tracefile(std::string_view text) {
  TracefileRead read;
  // Carries over from one record to the next until another TN line; a record's key takes the name
  // as it stands at that record's SF line.
  std::string test_name;
  std::optional<OpenRecord> open;
  size_t line_number_in_file = 0;
  // The tracefile read so far goes back along with the fault.
  auto fail = [&](const char* what) {
    read.fault = "line " + std::to_string(line_number_in_file) + ": " + what;
    return read;
  };
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline takes the whole rest, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++line_number_in_file;
    // Lines ending in CRLF read the same as lines ending in LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (line == "end_of_record") {
      if (!open) return fail("end_of_record outside a record");
      close_record(*open, read.tracefile);
      open.reset();
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return fail("not a tracefile line");
    std::string_view kind = line.substr(0, colon), rest = line.substr(colon + 1);
    if (kind == "TN") {
      // Accepted anywhere, even inside a record, and stored as written, not passed through
      // tracefile_test_name.
      test_name = rest;
    } else if (kind == "SF") {
      if (open) return fail("SF inside a record");
      if (rest.empty()) return fail("SF without a path");
      open = OpenRecord{{std::string(rest), test_name}, {}, {}};
    } else if (kind == "DA" || kind == "FN" || kind == "FNDA" || kind == "BRDA" || kind == "FNF" ||
               kind == "FNH" || kind == "BRF" || kind == "BRH" || kind == "LF" || kind == "LH") {
      // Totals as well as data lines must lie inside a record.
      if (!open) return fail("a record's line outside a record");
      if (!read_line(kind, rest, *open)) return fail("a damaged record line");
    }
  }
  // Text cut off inside a record is a fault; that record is not added.
  if (open) return fail("the last record has no end_of_record");
  return read;
}
