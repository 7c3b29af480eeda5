/*
 * Maps each consistency check to the line number, operation name, optional preface and guard text
 * shown when it fails, then builds the failure message from them. A constant table holds one row
 * per enumerator, and a compile-time assertion keeps the rows in enumeration order, so a check's
 * value is its row index. internal_error combines the row's preface, the basic block file's name
 * and the internal-error line into the text that the run writes before it ends.
 */
#include "internal_checks.h"

#include <iterator>
#include <string>

namespace {

// Operation names shared by the rows; the chosen name is the one the report prints after "in
// function".
constexpr const char* creating = "create_program_flow_graph";
constexpr const char* solving = "solve_program_flow_graph";
constexpr const char* scanning = "scan_for_source_files";
constexpr const char* reporting = "output_data";
// Prefaces shared by several rows; internal_error completes each with the basic block file's name
// and a line end.
constexpr const char* unterminated = "ERROR: unterminated name record in .bb file ";
constexpr const char* outside_function = "ERROR: basic block outside any function in .bb file ";
constexpr const char* too_many_blocks = "ERROR: too many basic blocks in .bb file ";

// In the order of the enumeration, which the assertion below checks.
struct Row {
  Check check;
  InternalCheck what;
};

// Indexed directly by a check's value, so a row inserted out of place, or a missing or surplus
// row, fails the assertion below at compile time.
constexpr Row checks[] = {
    {Check::none, {0, "", nullptr, "nothing failed"}},
    {Check::record_cut_short, {470, creating, nullptr, "the graph file ends inside a record"}},
    {Check::graph_size_unknown,
     {474, creating, nullptr, "the graph stream has no size to check counts against"}},
    {Check::negative_block_count, {480, creating, nullptr, "a negative block count"}},
    {Check::too_many_blocks,
     {484, creating, nullptr, "more blocks than the rest of the graph file can hold"}},
    {Check::blocks_beyond_fields,
     {485, creating, nullptr, "more blocks than a block number field can number"}},
    {Check::arcs_beyond_fields, {486, creating, nullptr, "more arcs than an arc index can number"}},
    {Check::negative_successor_count, {490, creating, nullptr, "a negative successor count"}},
    {Check::too_many_successors,
     {494, creating, nullptr, "more successors than the rest of the graph file can hold"}},
    {Check::arc_beyond_total, {501, creating, nullptr, "two or more arcs beyond the record's arc total"}},
    {Check::target_out_of_range, {508, creating, nullptr, "a target block outside the function"}},
    {Check::arc_total_not_met,
     {517, creating, nullptr, "fewer arcs than the arc total, or exactly one more"}},
    {Check::end_marker_missing, {523, creating, nullptr, "the field after the last block's arcs is not -1"}},
    {Check::data_count_missing,
     {546, creating, nullptr, "a counted arc whose count the data file does not hold"}},
    {Check::data_leading_field_missing,
     {690, "read_files", nullptr, "a data file without a decodable leading field"}},
    {Check::no_unknown_successor,
     {635, solving, nullptr, "a successor tally of 1 with every successor known"}},
    {Check::no_unknown_predecessor,
     {659, solving, nullptr, "a predecessor tally of 1 with every predecessor known"}},
    {Check::counts_undetermined, {675, solving, nullptr, "counts that the counted arcs leave undetermined"}},
    {Check::stray_negative_word,
     {816, scanning, nullptr, "a negative word outside a name other than -1 and -2"}},
    {Check::unterminated_record_in_scan,
     {1201, scanning, unterminated, "a name record whose closing marker never comes"}},
    {Check::line_limit_beyond_32_bits,
     {1202, scanning, "ERROR: line number 2147483647 out of range in .bb file ",
      "a line word of 2147483647, whose limit does not fit 32 bits"}},
    {Check::too_many_blocks_in_walk,
     {1100, reporting, too_many_blocks, "a block end word past the graph's blocks"}},
    {Check::unterminated_record_in_walk,
     {1210, reporting, unterminated, "a name record whose closing marker never comes"}},
    {Check::block_end_outside_function,
     {1211, reporting, outside_function, "a block end word before any function with a graph"}},
    {Check::line_outside_function,
     {1212, reporting, outside_function,
      "a line word of the reported file outside any function with a graph"}},
    {Check::line_past_last_block,
     {1213, reporting, too_many_blocks, "a line word of the reported file past the graph's blocks"}},
    {Check::line_past_file_limit,
     {1214, reporting, nullptr, "a line word beyond the limit that the scan found for its file"}},
};

// Passes only when row i holds the enumerator of value i and the row count equals the last
// enumerator's value plus one. For example, Check::too_many_blocks has value 4, so checks[4] must
// be its row.
constexpr bool in_enumeration_order() {
  for (size_t i = 0; i < std::size(checks); ++i)
    if (static_cast<size_t>(checks[i].check) != i) return false;
  return std::size(checks) == static_cast<size_t>(Check::line_past_file_limit) + 1;
}
static_assert(in_enumeration_order());

}  // namespace

// Precondition: check is one of the enumerators. There is no bounds test; the assertion guarantees
// that every enumerator has a row.
const InternalCheck& internal_check(Check check) { return checks[static_cast<size_t>(check)].what; }

// For Check::too_many_blocks_in_walk and the name "a.bb", this gives "ERROR: too many basic blocks
// in .bb file a.bb" and a line end, then "tarn:1100: Internal compiler error in function
// output_data" and a line end.
std::string internal_error(Check check, std::string_view block_file_name) {
  const InternalCheck& c = internal_check(check);
  std::string message;
  // A preface is written even when the name is left empty; the line is then just the preface and a
  // line end.
  if (c.preface) {
    message += c.preface;
    message += block_file_name;
    message += '\n';
  }
  message += "tarn:" + std::to_string(c.line) + ": Internal compiler error in function ";
  message += c.function;
  message += '\n';
  return message;
}
