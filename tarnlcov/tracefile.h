// The lcov tracefile: one record per source file, the counts of every input that names the file
// added together, written as a whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "file_walk.h"

// No count below zero is written: lcov's tools reject or zero them, so inconsistent data is
// written as 0.
// A branch entry (not a call) as tarn -b lists it under its line; `number` counts the line's
// branch entries from 0 in that order.
struct BranchCount {
  int32_t line = 0;
  int32_t number = 0;
  int64_t taken = 0;  // never_ran when the arc's block never ran ("-")
};
constexpr int64_t never_ran = -1;

struct FunctionCount {
  int32_t line = 0;  // the function's first line in the file
  std::string name;
  int64_t count = 0;  // of its entry block
};

// The lines in line order (the walk's own table, kept as it is); the branches by line and
// number; the functions by first line and name, one per name (lcov knows a record's functions by
// name alone, so two of one name are one function, at the lower first line).
struct SourceRecord {
  LineTable lines;
  std::vector<BranchCount> branches;
  std::vector<FunctionCount> functions;
};

// By absolute source path, so records come out in path order whatever the inputs' order.
using Tracefile = std::map<std::string, SourceRecord>;

// One source file of one input as a record: its walk's lines (taken over) and branch entries.
SourceRecord make_source_record(FileCoverage& coverage);
// The functions of a record, from those of the walk that belong to the file.
std::vector<FunctionCount> function_counts(std::vector<FunctionStart> functions);

// Adds a record to the one of its path: counts of the same line, the same branch (line and
// number) and the same function (name) are added; a branch that ran in either input ran.
void add_source_record(Tracefile& tracefile, const std::string& path, SourceRecord record);

// TN, SF, FN, FNDA, FNF, FNH, BRDA, BRF, BRH, DA, LF, LH, end_of_record for every record with
// a line of code (lcov's tools drop any other), and the stream flushed; false (errno set) when
// any of it was not written.
bool write_tracefile(std::FILE* stream, const Tracefile& tracefile, std::string_view test_name);
