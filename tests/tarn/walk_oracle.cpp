/*
 * Builds each source file's report by walking the whole sequence of basic block words from its
 * start, once per file. File name records decide whether the lines that follow belong to the file
 * being reported. Function name records close the previous function and move a cursor to the next
 * flow graph. Block end records step the block index and add branch data, and line records add the
 * current block's count to the line table. A broken rule stops the walk with a Check code, which
 * straightforward_output_data turns into an internal error naming the block file.
 */
#include "walk_oracle.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "internal_checks.h"

namespace {

struct Walk {
  // Null before the first function record and after the cursor has passed the last graph.
  const FunctionGraph* graph_cursor = nullptr;
  long block_num = 0;
  bool file_matches = false;
  // The last line recorded, passed to branch_percentages as the line the branches belong to.
  int32_t anchor_line = 0;
  bool function_seen = false;
  size_t functions_met = 0;
  // A value no function count reaches, so the first matching line of each function is recorded
  // once.
  size_t recorded_function = static_cast<size_t>(-1);
  std::string_view function_name;
  CoverageTally tally;
};

// Closes the current function and advances the cursor; with no graph current it only sets the
// cursor to the first graph and clears the tally, with no check or report.
void end_function(const ReportInputs& in, const SourceFileEntry& entry, const WalkOptions& options, Walk& w,
                  FileCoverage& coverage) {
  const FunctionGraphs& graphs = *in.walk.graphs;
  CoverageTally* tally = options.function_totals ? &w.tally : nullptr;
  if (!w.graph_cursor) {
    w.graph_cursor = graphs.empty() ? nullptr : graphs.data();
    w.tally = CoverageTally{};
    return;
  }
  int64_t n = w.graph_cursor->block_count;
  // For n blocks the block end records must stop at n-2 or n-1; at n-2 the last block's branches
  // are still unadded, so they are added here. For 5 blocks, 3 adds branches, 4 passes, anything
  // else prints the mismatch.
  if (w.block_num == n - 2) {
    if (options.branches && w.file_matches) {
      branch_percentages(*w.graph_cursor, static_cast<int32_t>(w.block_num), w.anchor_line, entry.line_limit,
                         coverage.branches, tally);
    }
  } else if (w.block_num != n - 1) {
    std::fprintf(stderr, "didn't use all bb entries of graph, function %.*s\n",
                 static_cast<int>(w.function_name.size()), w.function_name.data());
    std::fprintf(stderr, "block_num = %ld, num_blocks = %d\n", w.block_num, w.graph_cursor->block_count);
  }
  w.graph_cursor = w.graph_cursor + 1 == graphs.data() + graphs.size() ? nullptr : w.graph_cursor + 1;
  w.block_num = 0;
  // Totals go out only if the latest file name record matched this entry.
  if (options.function_totals && w.file_matches) options.function_totals({w.function_name, w.tally});
  w.tally = CoverageTally{};
}

Check walk_block_words(const ReportInputs& in, const SourceFileEntry& entry, const WalkOptions& options,
                       FileCoverage& coverage) {
  const BlockWords& words = *in.walk.words;
  Walk w;
  size_t count = words.word_count();
  for (size_t position = 0; position < count;) {
    BlockRecord record = read_block_record(words, position);
    position = record.next;
    CoverageTally* tally = options.function_totals ? &w.tally : nullptr;
    switch (record.kind) {
      case RecordKind::unterminated:
        return Check::unterminated_record_in_walk;
      case RecordKind::file_name:
        w.file_matches = record.name == entry.name;
        break;
      case RecordKind::function_name:
        end_function(in, entry, options, w, coverage);
        w.function_name = record.name;
        w.function_seen = true;
        ++w.functions_met;
        break;
      case RecordKind::block_end:
        if (!w.graph_cursor) return Check::block_end_outside_function;
        if (w.block_num >= w.graph_cursor->block_count) return Check::too_many_blocks_in_walk;
        if (options.branches && w.file_matches) {
          branch_percentages(*w.graph_cursor, static_cast<int32_t>(w.block_num), w.anchor_line,
                             entry.line_limit, coverage.branches, tally);
        }
        ++w.block_num;
        break;
      case RecordKind::line:
      case RecordKind::stray: {
        // Lines of other files are skipped before the graph checks, so they never fail the walk.
        if (!w.file_matches) break;
        if (!w.graph_cursor) return Check::line_outside_function;
        if (w.block_num >= w.graph_cursor->block_count) return Check::line_past_last_block;
        int32_t line = record.value;
        if (line < 0 || line >= entry.line_limit) return Check::line_past_file_limit;
        int32_t block_count = w.graph_cursor->blocks[w.block_num].count;
        LineBefore before = add_to_line(coverage.lines, line, block_count);
        if (tally) tally_function_line(*tally, before.is_code, before.count, block_count);
        w.anchor_line = line;
        // A function's start is its first line in this file, with its entry block's count.
        if (options.function_starts && w.recorded_function != w.functions_met) {
          coverage.functions.push_back({w.function_name, line, w.graph_cursor->blocks[0].count});
          w.recorded_function = w.functions_met;
        }
        break;
      }
    }
  }
  // The last function has no following function record, so its totals are reported here, without
  // the block count check.
  if (options.function_totals && w.file_matches && w.function_seen)
    options.function_totals({w.function_name, w.tally});
  order_line_table(coverage.lines);
  return Check::none;
}

}  // namespace

StepResult<Done> straightforward_output_data(const ReportInputs& inputs) {
  const RunOptions& options = *inputs.options;
  WalkOptions walk = walk_options(options, *inputs.walk.graphs);
  for (const SourceFileEntry& entry : *inputs.files) {
    FileCoverage coverage{make_line_table(entry), {}, {}};
    // The first failure ends the run; earlier files have already been reported.
    if (Check failed = walk_block_words(inputs, entry, walk, coverage); failed != Check::none)
      return fault<Done>(internal_error(failed, inputs.block_file_name));
    report_source_file(options, entry, coverage);
  }
  return {};
}
