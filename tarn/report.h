// The summaries and annotated listings of every source file that the basic block file names.
#pragma once

#include <string_view>

#include "file_walk.h"
#include "options.h"
#include "source_scan.h"
#include "tarn_result.h"

// What a report is made from: all of it is finished before the report starts.
struct ReportInputs {
  const RunOptions* options = nullptr;
  std::string_view block_file_name;
  WalkInputs walk;
  const SourceFiles* files = nullptr;
};

// The walk options of a run: -b makes branch entries, -f prints each function's summary.
WalkOptions walk_options(const RunOptions& options, const FunctionGraphs& graphs);

// After a file's walk: its file summary, and its listing (unless -n).
void report_source_file(const RunOptions& options, const SourceFileEntry& entry,
                        const FileCoverage& coverage);

// Every source file in list order; the fault is the internal error that stops a walk.
StepResult<Done> output_data(const ReportInputs& inputs);
