/*
 * Builds the coverage report by walking every basic block word from the start once for each source
 * file. A file-name record sets whether the words that follow belong to the file being reported. A
 * function-name record closes the previous function and moves the graph cursor to the next graph.
 * A zero word ends a block and adds its branch entries. Any other word is a line number that takes
 * the current block's count. Per-line counts gathered in FileCounts then feed the file summary and
 * the optional listing.
 */
#include "walk_oracle.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "branch_stats.h"
#include "flow_graph.h"
#include "listings.h"
#include "run.h"
#include "source_scan.h"

namespace {

[[noreturn]] void reject_block_file(const char* message, int line) {
  std::fprintf(stderr, message, block_file_name.c_str());
  internal_error(line, "output_data");
}

void end_function(const FunctionGraph*& graph_cursor, long& block_num, bool file_matches,
                  int32_t anchor_line, FileCounts& counts) {
  // The first function record only points the cursor at the first graph and clears the tally,
  // because no function has been walked yet.
  if (!graph_cursor) {
    graph_cursor = function_graphs;
    if (run_options.function_totals) function_tally = CoverageTally{};
    return;
  }
  int64_t n = graph_cursor->block_count;
  // At n - 2, that block has taken its lines but no closing zero word, so its branch entries are
  // added here. For example, with n = 5, block_num 3 adds block 3's entries, block_num 4 adds
  // nothing, and any other value prints the two messages while the walk goes on.
  if (block_num == n - 2) {
    if (run_options.show_branches && file_matches) {
      branch_percentages(graph_cursor, static_cast<int32_t>(block_num), counts.line_branches,
                         anchor_line);
    }
  } else if (block_num != n - 1) {
    std::fprintf(stderr, "didn't use all bb entries of graph, function %.*s\n",
                 static_cast<int>(tally_function.size()), tally_function.data());
    std::fprintf(stderr, "block_num = %ld, num_blocks = %d\n", block_num,
                 graph_cursor->block_count);
  }
  graph_cursor = graph_cursor->next;
  block_num = 0;
  if (run_options.function_totals) {
    // Totals are printed only for functions in the reported file, but the tally is cleared for
    // every function.
    if (file_matches) print_function_totals();
    function_tally = CoverageTally{};
  }
}

void walk_block_words(const SourceFileEntry& entry, FileCounts& counts) {
  const FunctionGraph* graph_cursor = nullptr;
  long block_num = 0;
  bool file_matches = false;
  int32_t anchor_line = 0;
  bool function_seen = false;
  size_t words = readable_word_count();
  size_t position = 0;
  while (position < words) {
    int32_t value = block_word(position++);
    if (value == file_name_marker || value == function_name_marker) {
      // A return of 0 means no closing marker was found before the words ran out.
      size_t end = record_end(position, value);
      if (end == 0) reject_block_file("ERROR: unterminated name record in .bb file %s\n", 1210);
      std::string_view name = record_name(position, end);
      if (value == file_name_marker) {
        // Names are compared byte for byte, so "a.c" and "./a.c" count as different files.
        file_matches = name == entry.name;
      } else {
        end_function(graph_cursor, block_num, file_matches, anchor_line, counts);
        tally_function = name;
        function_seen = true;
      }
      position = end;
    } else if (value == 0) {
      if (!graph_cursor) {
        reject_block_file("ERROR: basic block outside any function in .bb file %s\n", 1211);
      }
      if (block_num >= graph_cursor->block_count) {
        reject_block_file("ERROR: too many basic blocks in .bb file %s\n", 1100);
      }
      if (run_options.show_branches && file_matches) {
        branch_percentages(graph_cursor, static_cast<int32_t>(block_num), counts.line_branches,
                           anchor_line);
      }
      ++block_num;
    } else if (file_matches) {
      if (!graph_cursor) {
        reject_block_file("ERROR: basic block outside any function in .bb file %s\n", 1212);
      }
      if (block_num >= graph_cursor->block_count) {
        reject_block_file("ERROR: too many basic blocks in .bb file %s\n", 1213);
      }
      // A line word must fall in [0, line_limit), the range the scan gave this file, or the run
      // stops with internal error 1214.
      if (value < 0 || value >= entry.line_limit) internal_error(1214, "output_data");
      int32_t block_count = graph_cursor->blocks[block_num].count;
      if (run_options.function_totals) {
        // This runs before the two updates below, so it sees whether the line already had code and
        // what its count was before this block.
        tally_function_line(counts.code_lines[value] != 0, counts.run_counts[value], block_count);
      }
      counts.run_counts[value] += block_count;
      counts.code_lines[value] = 1;
      // Branch entries of the block's closing zero word are listed under the last line the block
      // named.
      anchor_line = value;
    }
  }
  // The last function has no later function record to close it, so its totals are printed here.
  if (run_options.function_totals && file_matches && function_seen) print_function_totals();
}

}  // namespace

void straightforward_output_data() {
  // Each file restarts at word 0, so the walk reads every word once per file.
  for (const SourceFileEntry* entry = source_files; entry; entry = entry->next) {
    std::string source_path = join_source_path(entry->name);
    FileCounts counts = make_file_counts(*entry, 0);
    walk_block_words(*entry, counts);
    print_file_summary(*entry, counts, source_path);
    if (run_options.write_listings) write_listing(*entry, counts, source_path);
  }
}
