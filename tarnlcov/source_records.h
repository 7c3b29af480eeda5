// A source file of one input, as tarn walks it, turned into a tracefile record.
#pragma once

#include <vector>

#include "file_walk.h"
#include "tracefile.h"

// One source file of one input as a record, ordered as add_source_record takes it: its walk's
// lines and branch entries (not calls), a branch entry as tarn -b lists it under its line,
// numbered from 0 on that line in that order.
SourceRecord make_source_record(FileCoverage& coverage);
// The functions of a record, from those of the walk that belong to the file.
std::vector<FunctionCount> function_counts(std::vector<FunctionStart> functions);
