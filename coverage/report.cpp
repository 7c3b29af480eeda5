/*
 * Builds the report from the solved graphs and the scanned source files. output_data plans the
 * walks once and works out the walk options, then takes each file of the list in order: it walks
 * the file into a FileCoverage and reports it. Reporting a file prints its function summaries,
 * then the file summary over its lines with code, then the listing unless -n was given. A failed
 * walk stops the loop at once: the function summaries gathered so far are printed, then the
 * internal error.
 */
#include "report.h"

#include <string>

#include "listings.h"
#include "summaries.h"

WalkOptions walk_options(const RunOptions& options, const FunctionGraphs& graphs) {
  // branch_room starts at 0 and is summed only with -b, so graphs of 3 and 5 arcs give room for 8
  // branch entries.
  WalkOptions walk{options.show_branches, options.function_totals, 0};
  // A file has at most one branch entry per arc of the object.
  if (options.show_branches)
    for (const FunctionGraph& graph : graphs) walk.branch_room += static_cast<size_t>(graph.arc_count);
  return walk;
}

namespace {

void print_function_summaries(const RunOptions& options, const FileCoverage& coverage) {
  for (const FunctionTotals& totals : coverage.function_totals) print_function_totals(totals, options.show_branches);
}

}  // namespace

void report_source_file(const RunOptions& options, const SourceFileEntry& entry, const FileCoverage& coverage) {
  print_function_summaries(options, coverage);
  // The same source path serves both the summary line and the listing, so the two always name the
  // same file.
  std::string source_path = join_source_path(options, entry.name);
  std::vector<LineCount> lines = lines_with_code(coverage.lines);
  print_file_summary(file_tally(lines, coverage.branches), source_path, options.show_branches);
  if (options.write_listings) {
    write_listing(entry, lines, coverage.branches, source_path, make_listing_name(options, entry.name, source_path));
  }
}

// Returns true only when every file has been walked and reported, and false at the first failed
// walk.
bool output_data(const ReportInputs& inputs) {
  const RunOptions& options = *inputs.options;
  const SourceFiles& files = *inputs.files;
  WalkPlan plan = plan_walks(inputs.walk, files);
  WalkOptions walk = walk_options(options, *inputs.walk.graphs);
  for (size_t file = 0; file < files.size(); ++file) {
    FileCoverage coverage;
    if (Check failed = walk_source_file(inputs.walk, plan, file, files[file], walk, coverage); failed != Check::none) {
      // The functions that ended before the failure have been summed up already.
      print_function_summaries(options, coverage);
      report_internal_error(failed, inputs.block_file_name);
      return false;
    }
    report_source_file(options, files[file], coverage);
  }
  return true;
}
