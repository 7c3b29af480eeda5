/*
 * Reports every source file of the basic block file. output_data plans the walks and builds the
 * walk options once, then for each file in list order walks it into line and branch coverage and
 * passes the result to report_source_file, which prints the file summary and writes the listing.
 * The first check a walk fails ends the loop and becomes the run's fault.
 */
#include "report.h"

#include <string>

#include "listings.h"
#include "summaries.h"

WalkOptions walk_options(const RunOptions& options, const FunctionGraphs& graphs) {
  WalkOptions walk;
  walk.branches = options.show_branches;
  if (options.function_totals) {
    bool show_branches = options.show_branches;
    // The -b setting is captured by value, so the callback that prints each function's totals does
    // not depend on the options outliving it.
    walk.function_totals = [show_branches](const FunctionTotals& totals) {
      print_function_totals(totals, show_branches);
    };
  }
  // A file has at most one branch entry per arc of the object.
  if (options.show_branches)
    for (const FunctionGraph& graph : graphs) walk.branch_room += static_cast<size_t>(graph.arc_count);
  return walk;
}

void report_source_file(const RunOptions& options, const SourceFileEntry& entry,
                        const FileCoverage& coverage) {
  std::string source_path = join_source_path(options, entry.name);
  // The summary is printed before write_listing, so its "Creating" line follows the file's
  // summary.
  print_file_summary(file_tally(coverage.lines, coverage.branches), source_path, options.show_branches);
  if (options.write_listings) {
    write_listing(entry, coverage.lines, coverage.branches, source_path,
                  make_listing_name(options, entry.name, source_path));
  }
}

StepResult<Done> output_data(const ReportInputs& inputs) {
  const RunOptions& options = *inputs.options;
  const SourceFiles& files = *inputs.files;
  // The plan and the walk options do not change between files; both are built once and shared by
  // every walk.
  WalkPlan plan = plan_walks(inputs.walk, files);
  WalkOptions walk = walk_options(options, *inputs.walk.graphs);
  for (size_t file = 0; file < files.size(); ++file) {
    FileCoverage coverage;
    // coverage is fresh for each file, so no line or branch state carries over from the file
    // before it.
    Check failed = walk_source_file(inputs.walk, plan, file, files[file], walk, coverage);
    // The summaries and listings of the files before it stand; nothing is written after it.
    if (failed != Check::none) return fault<Done>(internal_error(failed, inputs.block_file_name));
    report_source_file(options, files[file], coverage);
  }
  return {};
}
