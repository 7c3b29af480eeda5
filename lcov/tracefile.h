// The lcov tracefile: one record per source file and test name, the counts of every run or input
// that names the file added together, written as a whole. Shared by tarn-lcov and zelkmod.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// No count below zero is written: lcov's tools reject or zero them, so inconsistent data is
// written as 0.
struct TracefileLine {
  int32_t line = 0;
  int64_t count = 0;
  bool operator==(const TracefileLine&) const = default;
};

// A branch entry: `block` and `number` tell a line's entries apart (BRDA:line,block,number,taken).
struct BranchCount {
  int32_t line = 0;
  int32_t block = 0;
  int32_t number = 0;
  int64_t taken = 0;  // never_ran when the code of the branch never ran ("-")
  bool operator==(const BranchCount&) const = default;
};
constexpr int64_t never_ran = -1;

struct FunctionCount {
  int32_t line = 0;  // the function's first line in the file
  std::string name;
  int64_t count = 0;  // of its entries
  bool operator==(const FunctionCount&) const = default;
};

// The lines in line order, the branches by line, block and number, the functions by first line
// and name, one per name (lcov knows a record's functions by name alone, so two of one name are
// one function, at the lower first line).
struct SourceRecord {
  std::vector<TracefileLine> lines;
  std::vector<BranchCount> branches;
  std::vector<FunctionCount> functions;
  bool operator==(const SourceRecord&) const = default;
};

// By absolute source path, then test name, so records come out in path order whatever the
// inputs' order.
struct RecordKey {
  std::string path;
  std::string test_name;
  auto operator<=>(const RecordKey&) const = default;
};
using Tracefile = std::map<RecordKey, SourceRecord>;

// A test name as lcov reads one, of letters, digits and '_': any other character becomes '_'.
std::string tracefile_test_name(std::string_view name);

// The functions in first-line and name order, one per name: those of one name added together at
// the lower first line.
std::vector<FunctionCount> distinct_functions(std::vector<FunctionCount> functions);

// The record with its lines in line order, one per line, no count below zero, and its branches
// in line, block and number order, one per key: what add_source_record takes.
SourceRecord ordered_record(SourceRecord record);

// Adds a record to the one of its path and test name: counts of the same line, the same branch
// (line, block and number) and the same function (name) are added; a branch that ran in either
// ran. The record is ordered (ordered_record) and its functions have distinct names
// (distinct_functions). A function's first line without a count of its own gets one, the entries
// of the function (the most of those that start there): lcov 2's genhtml refuses a function whose
// first line is no line of code.
void add_source_record(Tracefile& tracefile, const RecordKey& key, SourceRecord record);

// Adds every record of one tracefile to another.
void add_tracefile(Tracefile& tracefile, Tracefile added);

// TN, SF, FN, FNDA, FNF, FNH, BRDA, BRF, BRH, DA, LF, LH, end_of_record for every record with
// a line of code (lcov's tools drop any other), and the stream flushed; false (errno set) when
// any of it was not written.
bool write_tracefile(std::FILE* stream, const Tracefile& tracefile);
