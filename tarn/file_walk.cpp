#include "file_walk.h"

namespace {

constexpr size_t no_function = static_cast<size_t>(-1);

struct WalkState {
  const FunctionGraph* graph_cursor = nullptr;
  long block_num = 0;
  std::string_view function_name;
  size_t functions_met = 0;
  int32_t anchor_line = 0;  // the last line of the file the walk met
  CoverageTally tally;
  size_t recorded_function = no_function;  // the last function put in FileCoverage.functions
  size_t next_mismatch = 0;
};

void print_mismatches_before(const WalkPlan& plan, size_t position, WalkState& state) {
  const std::vector<BlockCountMismatch>& mismatches = plan.mismatches;
  while (state.next_mismatch < mismatches.size() && mismatches[state.next_mismatch].position < position)
    print_block_count_mismatch(mismatches[state.next_mismatch++]);
}

// A function-name record ends the function the walk is in, if any. The plan has the diagnostics
// of a block count that does not fit.
void end_function(const WalkInputs& inputs, const SourceFileEntry& entry, const WalkOptions& options,
                  WalkState& s, FileCoverage& coverage) {
  CoverageTally* tally = options.function_totals ? &s.tally : nullptr;
  if (!s.graph_cursor) {
    s.graph_cursor = inputs.graphs->empty() ? nullptr : inputs.graphs->data();
    s.tally = CoverageTally{};
    return;
  }
  // The last block but one was not ended by a block end word.
  if (s.block_num == int64_t{s.graph_cursor->block_count} - 2 && options.branches) {
    branch_percentages(*s.graph_cursor, static_cast<int32_t>(s.block_num), s.anchor_line, entry.line_limit,
                       coverage.branches, tally);
  }
  s.graph_cursor = next_graph(*inputs.graphs, s.graph_cursor);
  s.block_num = 0;
  if (options.function_totals) options.function_totals({s.function_name, s.tally});
  s.tally = CoverageTally{};
}

// One stretch from `position` up to the next file-name record or `limit`; leaves `position`
// where it stopped.
Check walk_stretch(const WalkInputs& inputs, const WalkPlan& plan, const SourceFileEntry& entry,
                   const WalkOptions& options, size_t limit, WalkState& s, FileCoverage& coverage,
                   size_t& position) {
  const BlockWords& words = *inputs.words;
  CoverageTally* tally = options.function_totals ? &s.tally : nullptr;
  while (position < limit) {
    BlockRecord record = read_block_record(words, position);
    switch (record.kind) {
      case RecordKind::file_name:
        return Check::none;
      case RecordKind::unterminated:
        return Check::unterminated_record_in_walk;
      case RecordKind::function_name:
        print_mismatches_before(plan, position + 1, s);
        end_function(inputs, entry, options, s, coverage);
        s.function_name = record.name;
        ++s.functions_met;
        break;
      case RecordKind::block_end:
        if (!s.graph_cursor) return Check::block_end_outside_function;
        if (s.block_num >= s.graph_cursor->block_count) return Check::too_many_blocks_in_walk;
        if (options.branches) {
          branch_percentages(*s.graph_cursor, static_cast<int32_t>(s.block_num), s.anchor_line,
                             entry.line_limit, coverage.branches, tally);
        }
        ++s.block_num;
        break;
      case RecordKind::line:
      case RecordKind::stray: {
        if (!s.graph_cursor) return Check::line_outside_function;
        if (s.block_num >= s.graph_cursor->block_count) return Check::line_past_last_block;
        // The scan counted every line word of this file into its limit.
        int32_t line = record.value;
        if (line < 0 || line >= entry.line_limit) return Check::line_past_file_limit;
        const BlockInfo* blocks = s.graph_cursor->blocks;
        int32_t block_count = blocks[s.block_num].count;
        LineBefore before = add_to_line(coverage.lines, line, block_count);
        if (tally) tally_function_line(*tally, before.is_code, before.count, block_count);
        s.anchor_line = line;
        if (options.function_starts && s.recorded_function != s.functions_met) {
          // A block has a line word here, so the function has an entry block.
          coverage.functions.push_back({s.function_name, line, blocks[0].count, position, s.functions_met});
          s.recorded_function = s.functions_met;
        }
        break;
      }
    }
    position = record.next;
  }
  return Check::none;
}

}  // namespace

Check walk_source_file(const WalkInputs& inputs, const WalkPlan& plan, size_t file,
                       const SourceFileEntry& entry, const WalkOptions& options, FileCoverage& coverage) {
  coverage = FileCoverage{make_line_table(entry), {}, {}};
  // Room that is never written to costs no memory, and the list is never copied as it grows.
  if (options.branches) coverage.branches.reserve(options.branch_room);
  size_t words = inputs.words->word_count();
  size_t limit = plan.stop_check != Check::none ? plan.stop : words;
  WalkState s;
  size_t end = 0;
  // Outside its stretches the file does not match, so nothing happens there but the clearing of
  // the function's tally at each function-name record.
  for (const Stretch& stretch : plan.stretches[file]) {
    print_mismatches_before(plan, stretch.begin, s);
    if (stretch.functions_met != s.functions_met) s.tally = CoverageTally{};
    s.graph_cursor = stretch.graph_cursor;
    s.block_num = stretch.block_num;
    s.function_name = stretch.function_name;
    s.functions_met = stretch.functions_met;
    size_t position = stretch.begin;
    if (Check failed = walk_stretch(inputs, plan, entry, options, limit, s, coverage, position);
        failed != Check::none)
      return failed;
    end = position;
  }
  print_mismatches_before(plan, words + 1, s);
  if (plan.stop_check != Check::none) return plan.stop_check;
  // The file still matches after the last word when its last stretch ran to the end.
  bool file_matches = !plan.stretches[file].empty() && end == words;
  if (options.function_totals && file_matches && plan.functions_met > 0)
    options.function_totals({s.function_name, s.tally});
  order_line_table(coverage.lines);
  return Check::none;
}
