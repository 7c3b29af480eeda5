/*
 * Makes one pass over the block records. A file-name record that names a listed file saves where
 * its stretch begins and the walk state there; function-name records step through the graphs in
 * order and note block counts that do not fit; block-end records count the blocks. An unterminated
 * record, or a block end outside any function or beyond its graph's blocks, stops the plan at that
 * record.
 */
#include "walk_plan.h"

#include <cstdio>
#include <unordered_map>

WalkPlan plan_walks(const WalkInputs& inputs, const SourceFiles& files) {
  WalkPlan plan;
  plan.stretches.resize(files.size());
  std::unordered_map<std::string_view, size_t> file_index;
  for (size_t i = 0; i < files.size(); ++i) file_index.emplace(files[i].name, i);

  const FunctionGraphs& graphs = *inputs.graphs;
  const BlockWords& words = *inputs.words;
  const FunctionGraph* graph_cursor = nullptr;
  long block_num = 0;
  std::string_view function_name;
  size_t count = words.word_count();
  for (size_t position = 0; position < count;) {
    BlockRecord record = read_block_record(words, position);
    switch (record.kind) {
      case RecordKind::unterminated:
        plan.stop = position;
        plan.stop_check = Check::unterminated_record_in_walk;
        return plan;
      case RecordKind::file_name: {
        auto found = file_index.find(record.name);
        if (found != file_index.end()) {
          // The stretch begins after the record, with the state left by the records before it.
          plan.stretches[found->second].push_back(
              Stretch{record.next, graph_cursor, block_num, plan.functions_met, function_name});
        }
        break;
      }
      case RecordKind::function_name:
        // The first function-name record starts at the first graph; each later one first closes
        // the function before it.
        if (!graph_cursor) {
          graph_cursor = graphs.empty() ? nullptr : graphs.data();
        } else {
          int64_t n = graph_cursor->block_count;
          // A count fits when the walk saw one or two fewer block ends than the graph has blocks:
          // 5 blocks fit 3 or 4.
          if (block_num != n - 1 && block_num != n - 2)
            plan.mismatches.push_back({position, function_name, block_num, graph_cursor->block_count});
          graph_cursor = next_graph(graphs, graph_cursor);
          block_num = 0;
        }
        function_name = record.name;
        ++plan.functions_met;
        break;
      case RecordKind::block_end:
        // block_num counts from 0, so a graph of n blocks takes at most n block-end records.
        if (!graph_cursor || block_num >= graph_cursor->block_count) {
          plan.stop = position;
          plan.stop_check = graph_cursor ? Check::too_many_blocks_in_walk : Check::block_end_outside_function;
          return plan;
        }
        ++block_num;
        break;
      case RecordKind::line:
      case RecordKind::stray:
        break;
    }
    // Advanced after the switch, so a stop is the refused record's own first word.
    position = record.next;
  }
  return plan;
}

void print_block_count_mismatch(const BlockCountMismatch& mismatch) {
  std::fprintf(stderr, "didn't use all bb entries of graph, function %.*s\n",
               static_cast<int>(mismatch.function_name.size()), mismatch.function_name.data());
  std::fprintf(stderr, "block_num = %ld, num_blocks = %d\n", mismatch.block_num, mismatch.block_count);
}
