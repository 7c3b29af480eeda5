// The reporter's consistency checks: each has a line number and an operation name of its own,
// which its report "tarn:LINE: Internal compiler error in function NAME" shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class Check : uint8_t {
  none,  // nothing failed
  // reading a function record of the graph file
  record_cut_short,
  graph_size_unknown,
  negative_block_count,
  too_many_blocks,
  blocks_beyond_fields,
  arcs_beyond_fields,
  negative_successor_count,
  too_many_successors,
  arc_beyond_total,
  target_out_of_range,
  arc_total_not_met,
  end_marker_missing,
  data_count_missing,
  data_leading_field_missing,
  // solving a graph
  no_unknown_successor,
  no_unknown_predecessor,
  counts_undetermined,
  // the basic block words
  stray_negative_word,
  unterminated_record_in_scan,
  line_limit_beyond_32_bits,
  too_many_blocks_in_walk,
  unterminated_record_in_walk,
  block_end_outside_function,
  line_outside_function,
  line_past_last_block,
  line_past_file_limit,
};

struct InternalCheck {
  int line;
  const char* function;
  // The start of a line written before the internal error, which the basic block file's name and
  // a line end complete; none for most checks.
  const char* preface;
  const char* guards;
};

const InternalCheck& internal_check(Check check);

// The message of a check that failed: its preface line, if it has one, and its internal-error
// line. The tool writes it to standard error and ends with FATAL_STATUS.
std::string internal_error(Check check, std::string_view block_file_name = {});
