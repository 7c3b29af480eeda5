#include "listings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "branch_stats.h"
#include "flow_graph.h"
#include "report_text.h"
#include "run.h"
#include "source_scan.h"

static_assert(sizeof(LineBranch) == 8);
static_assert(highest_source_line < (1 << 20), "a kept line fits the entry's line field");

namespace {

// The source is read, and the listing written, in pieces of this size.
constexpr size_t piece_size = 1 << 16;

}  // namespace

static std::string_view base_name(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string join_source_path(const std::string& name) {
  const char* object_dir = run_options.object_dir;
  if (name.starts_with('/') || !object_dir || !*object_dir) return name;
  std::string path = object_dir;
  if (!path.ends_with('/')) path += '/';
  return path + name;
}

std::string make_listing_name(const std::string& name, const std::string& source_path) {
  std::string_view input = run_options.input_name ? run_options.input_name : "";
  std::string listing;
  if (run_options.long_names && base_name(name) != input) {
    listing.append(base_name(input));
    listing += '.';
  }
  listing.append(base_name(source_path));
  return listing + ".tarn";
}

[[noreturn]] static void reject_block_file(const char* message, int line) {
  std::fprintf(stderr, message, block_file_name.c_str());
  internal_error(line, "output_data");
}

// A function-name record in a stretch of the reported file ends the function the walk is in,
// if any.
static void end_function(const FunctionGraph*& graph_cursor, long& block_num, int32_t anchor_line,
                         FileCounts& counts) {
  if (!graph_cursor) {
    graph_cursor = function_graphs;
    if (run_options.function_totals) function_tally = CoverageTally{};
    return;
  }
  int64_t n = graph_cursor->block_count;
  if (block_num == n - 2) {
    // The last block but one was not ended by a block end word.
    if (run_options.show_branches) {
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
    print_function_totals();
    function_tally = CoverageTally{};
  }
}

namespace {

// A stretch of words that one file-name record makes current: from the word after the record
// up to the next file-name record, with the walk's state where it begins. That state does not
// depend on the file being reported, so one pass over the words finds every file's stretches.
struct Stretch {
  size_t begin = 0;
  const FunctionGraph* graph_cursor = nullptr;
  long block_num = 0;
  size_t functions_met = 0;  // function-name records before `begin`
  std::string_view function_name;
};

// A function-name record that ends a function whose block count does not fit: its two lines
// are printed in every file's walk.
struct BlockCountMismatch {
  size_t position = 0;
  std::string_view function_name;
  long block_num = 0;
  int32_t block_count = 0;
};

// What every file's walk has in common. Each file is then reported by walking only its own
// stretches, so the work is the words once plus what is printed, not the words once per file.
struct WalkPlan {
  std::vector<std::vector<Stretch>> stretches;  // per source file, in list order
  std::vector<BlockCountMismatch> mismatches;
  // The first word at which every walk is refused, and how; none when `stop_line` is 0.
  size_t stop = 0;
  const char* stop_message = nullptr;
  int stop_line = 0;
  size_t functions_met = 0;  // function-name records before the end (or the stop)
};

WalkPlan plan_walks(const std::vector<const SourceFileEntry*>& files) {
  WalkPlan plan;
  plan.stretches.resize(files.size());
  std::unordered_map<std::string_view, size_t> file_index;
  for (size_t i = 0; i < files.size(); ++i) file_index.emplace(files[i]->name, i);

  const FunctionGraph* graph_cursor = nullptr;
  long block_num = 0;
  std::string_view function_name;
  size_t words = readable_word_count();
  size_t position = 0;
  while (position < words) {
    size_t at = position;
    int32_t value = block_word(position++);
    if (value == file_name_marker || value == function_name_marker) {
      size_t end = record_end(position, value);
      if (end == 0) {
        plan.stop = at;
        plan.stop_message = "ERROR: unterminated name record in .bb file %s\n";
        plan.stop_line = 1210;
        break;
      }
      std::string_view name = record_name(position, end);
      if (value == file_name_marker) {
        auto found = file_index.find(name);
        if (found != file_index.end()) {
          plan.stretches[found->second].push_back(
              Stretch{end, graph_cursor, block_num, plan.functions_met, function_name});
        }
      } else {
        if (!graph_cursor) {
          graph_cursor = function_graphs;
        } else {
          int64_t n = graph_cursor->block_count;
          if (block_num != n - 1 && block_num != n - 2)
            plan.mismatches.push_back({at, function_name, block_num, graph_cursor->block_count});
          graph_cursor = graph_cursor->next;
          block_num = 0;
        }
        function_name = name;
        ++plan.functions_met;
      }
      position = end;
    } else if (value == 0) {
      if (!graph_cursor || block_num >= graph_cursor->block_count) {
        plan.stop = at;
        plan.stop_message = graph_cursor ? "ERROR: too many basic blocks in .bb file %s\n"
                                         : "ERROR: basic block outside any function in .bb file %s\n";
        plan.stop_line = graph_cursor ? 1100 : 1211;
        break;
      }
      ++block_num;
    }
  }
  return plan;
}

void print_mismatch(const BlockCountMismatch& mismatch) {
  std::fprintf(stderr, "didn't use all bb entries of graph, function %.*s\n",
               static_cast<int>(mismatch.function_name.size()), mismatch.function_name.data());
  std::fprintf(stderr, "block_num = %ld, num_blocks = %d\n", mismatch.block_num, mismatch.block_count);
}

}  // namespace

// Walks one stretch of the reported file from its first word up to the next file-name record (or
// `limit`), adding each block's count to the lines it names. Sets `end` to the position where the
// stretch stopped and returns the number of function-name records met.
static size_t walk_stretch(const SourceFileEntry& entry, const Stretch& stretch, size_t limit,
                           int32_t& anchor_line, FileCounts& counts, size_t& end) {
  const FunctionGraph* graph_cursor = stretch.graph_cursor;
  long block_num = stretch.block_num;
  tally_function = stretch.function_name;
  size_t functions_met = 0;
  size_t position = stretch.begin;
  while (position < limit) {
    int32_t value = block_word(position);
    if (value == file_name_marker) break;
    ++position;
    if (value == function_name_marker) {
      size_t record = record_end(position, value);
      if (record == 0) reject_block_file("ERROR: unterminated name record in .bb file %s\n", 1210);
      end_function(graph_cursor, block_num, anchor_line, counts);
      tally_function = record_name(position, record);
      ++functions_met;
      position = record;
    } else if (value == 0) {
      if (!graph_cursor) {
        reject_block_file("ERROR: basic block outside any function in .bb file %s\n", 1211);
      }
      if (block_num >= graph_cursor->block_count) {
        reject_block_file("ERROR: too many basic blocks in .bb file %s\n", 1100);
      }
      if (run_options.show_branches) {
        branch_percentages(graph_cursor, static_cast<int32_t>(block_num), counts.line_branches,
                           anchor_line);
      }
      ++block_num;
    } else {
      if (!graph_cursor) {
        reject_block_file("ERROR: basic block outside any function in .bb file %s\n", 1212);
      }
      if (block_num >= graph_cursor->block_count) {
        reject_block_file("ERROR: too many basic blocks in .bb file %s\n", 1213);
      }
      // The scan counted every line word of this file into its limit.
      if (value < 0 || value >= entry.line_limit) internal_error(1214, "output_data");
      int32_t block_count = graph_cursor->blocks[block_num].count;
      if (run_options.function_totals) {
        tally_function_line(counts.code_lines[value] != 0, counts.run_counts[value], block_count);
      }
      counts.run_counts[value] += block_count;
      counts.code_lines[value] = 1;
      anchor_line = value;
    }
  }
  end = position;
  return functions_met;
}

// One file's walk: its own stretches, and between them the diagnostics that every walk prints,
// in the order of the words. Outside its stretches the file does not match, so nothing else
// happens there but the clearing of the function's tally at each function-name record.
static void walk_block_words(const WalkPlan& plan, size_t file, const SourceFileEntry& entry,
                             FileCounts& counts) {
  size_t words = readable_word_count();
  size_t limit = plan.stop_line != 0 ? plan.stop : words;
  const std::vector<BlockCountMismatch>& mismatches = plan.mismatches;
  size_t next_mismatch = 0;
  size_t functions_met = 0;
  int32_t anchor_line = 0;
  size_t end = 0;
  for (const Stretch& stretch : plan.stretches[file]) {
    while (next_mismatch < mismatches.size() && mismatches[next_mismatch].position < stretch.begin)
      print_mismatch(mismatches[next_mismatch++]);
    if (run_options.function_totals && stretch.functions_met != functions_met)
      function_tally = CoverageTally{};
    functions_met = stretch.functions_met;
    functions_met += walk_stretch(entry, stretch, limit, anchor_line, counts, end);
    // The stretch printed the diagnostics of its own function-name records.
    while (next_mismatch < mismatches.size() && mismatches[next_mismatch].position < end)
      ++next_mismatch;
  }
  while (next_mismatch < mismatches.size()) print_mismatch(mismatches[next_mismatch++]);
  if (plan.stop_line != 0) reject_block_file(plan.stop_message, plan.stop_line);
  // The file still matches after the last word when its last stretch ran to the end.
  bool file_matches = !plan.stretches[file].empty() && end == words;
  if (run_options.function_totals && file_matches && plan.functions_met > 0) print_function_totals();
}

FileCounts make_file_counts(const SourceFileEntry& entry, size_t branch_room) {
  size_t limit = static_cast<size_t>(entry.line_limit);
  FileCounts counts;
  counts.run_counts.assign(limit, 0);
  counts.code_lines.assign(limit, 0);
  counts.line_branches.line_limit = entry.line_limit;
  // Room that is never written to costs no memory, and the list is never copied as it grows.
  if (run_options.show_branches) counts.line_branches.entries.reserve(branch_room);
  return counts;
}

void print_file_summary(const SourceFileEntry& entry, const FileCounts& counts,
                               const std::string& source_path) {
  CoverageTally file_tally;
  for (int32_t line = 1; line < entry.line_limit; ++line) {
    if (counts.code_lines[line]) {
      ++file_tally.lines;
      if (counts.run_counts[line] != 0) ++file_tally.lines_run;
    }
  }
  // Only entries of the listing's lines were kept.
  for (const LineBranch& branch : counts.line_branches.entries)
    count_branch_entry(&file_tally, BranchInfo{branch.percent, branch.is_call});
  std::string text;
  if (file_tally.lines > 0) {
    append_share_of(text, coverage_share(file_tally.lines_run, file_tally.lines), file_tally.lines);
    text += "source lines executed";
  } else {
    text += "No executable source lines";
  }
  end_summary_line(text, " in file ", source_path);
  write_text(stdout, text);
  if (run_options.show_branches) print_file_branch_summary(file_tally, source_path);
}

namespace {

// The source being copied into a listing, read in large pieces.
struct SourceText {
  FILE* stream = nullptr;
  std::vector<char> piece;
  size_t begin = 0;  // the first byte of `piece` not yet copied
  size_t end = 0;    // the end of what the last read brought
};

// The listing's text, gathered in `bytes` and written out whenever it reaches piece_size; past
// that there is room for one more prefix or branch line (branch_line_room).
struct ListingText {
  FILE* stream = nullptr;
  std::vector<char> bytes;
  size_t used = 0;
};

void write_out(ListingText& listing) {
  write_text(listing.stream, std::string_view(listing.bytes.data(), listing.used));
  listing.used = 0;
}

// Where a piece of at most branch_line_room bytes goes; set_text_end is told where it ended.
char* text_end(ListingText& listing) {
  if (listing.used >= piece_size) write_out(listing);
  return listing.bytes.data() + listing.used;
}

void set_text_end(ListingText& listing, const char* end) {
  listing.used = static_cast<size_t>(end - listing.bytes.data());
}

void append_text(ListingText& listing, std::string_view text) {
  while (!text.empty()) {
    if (listing.used >= piece_size) write_out(listing);
    size_t length = std::min(text.size(), piece_size - listing.used);
    std::memcpy(listing.bytes.data() + listing.used, text.data(), length);
    listing.used += length;
    text.remove_prefix(length);
  }
}

// False at the end of the source, when nothing is left to copy. A read error ends it too.
bool source_has_more(SourceText& source) {
  if (source.begin < source.end) return true;
  source.begin = 0;
  source.end = std::fread(source.piece.data(), 1, source.piece.size(), source.stream);
  return source.end > 0;
}

// Copies the next source line, its newline included (the last line may have none). Lengths are
// kept, so a zero byte in the source is copied like any other, and a long line stays one line.
void copy_source_line(SourceText& source, ListingText& listing) {
  while (source_has_more(source)) {
    const char* start = source.piece.data() + source.begin;
    size_t length = source.end - source.begin;
    const void* newline = std::memchr(start, '\n', length);
    if (newline) length = static_cast<size_t>(static_cast<const char*>(newline) - start) + 1;
    append_text(listing, std::string_view(start, length));
    source.begin += length;
    if (newline) return;
  }
}

// "%12ld    ": the count right-aligned in 12 columns (wider when it needs more), four blanks.
char* format_count_prefix(char* out, int64_t count) {
  char field[32];
  char* end = field + sizeof field - 4;
  std::memset(end, ' ', 4);
  char* begin = format_decimal(end, count);
  while (end - begin < 12) *--begin = ' ';
  size_t length = static_cast<size_t>(field + sizeof field - begin);
  std::memcpy(out, begin, length);
  return out + length;
}

}  // namespace

void write_listing(const SourceFileEntry& entry, const FileCounts& counts,
                          const std::string& source_path) {
  // Only a regular file is opened: a device such as /dev/zero named as the source would never
  // end, its listing filling the disk, and opening a pipe would wait for a writer.
  struct stat status;
  bool regular = stat(source_path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
  FILE* source_stream = regular ? std::fopen(source_path.c_str(), "r") : nullptr;
  if (!source_stream) {
    std::fprintf(stderr, "Could not open source file %s.\n", source_path.c_str());
    return;
  }
  std::string listing_name = make_listing_name(entry.name, source_path);
  FILE* listing_stream = std::fopen(listing_name.c_str(), "w");
  if (!listing_stream) {
    std::fprintf(stderr, "Could not open output file %s.\n", listing_name.c_str());
    std::fclose(source_stream);
    return;
  }
  std::printf("Creating %s.\n", listing_name.c_str());

  SourceText source{source_stream, std::vector<char>(piece_size)};
  ListingText listing{listing_stream, std::vector<char>(piece_size + branch_line_room)};
  // Each line's entries in the order the walk made them. The walk meets the lines mostly in
  // order, so the entries seldom need sorting.
  const std::vector<LineBranch>* branches = &counts.line_branches.entries;
  std::vector<LineBranch> sorted;
  auto by_line = [](const LineBranch& a, const LineBranch& b) { return a.line < b.line; };
  if (!std::is_sorted(branches->begin(), branches->end(), by_line)) {
    sorted = *branches;
    std::stable_sort(sorted.begin(), sorted.end(), by_line);
    branches = &sorted;
  }
  size_t next_branch = 0;
  for (int32_t line = 1; line < entry.line_limit; ++line) {
    if (!source_has_more(source)) {
      std::fprintf(stderr, "Unexpected EOF while reading source file %s.\n", source_path.c_str());
      break;
    }
    if (counts.code_lines[line] && counts.run_counts[line] != 0) {
      set_text_end(listing, format_count_prefix(text_end(listing), counts.run_counts[line]));
    } else if (counts.code_lines[line]) {
      append_text(listing, "      ######    ");
    } else {
      append_text(listing, "\t\t");
    }
    copy_source_line(source, listing);
    // Entries are made with -b only, and kept for lines 1 to below the limit only.
    auto at_line = static_cast<uint64_t>(line);
    for (int number = 0; next_branch < branches->size() && (*branches)[next_branch].line == at_line;
         ++number) {
      const LineBranch& branch = (*branches)[next_branch++];
      set_text_end(listing, format_branch_line(text_end(listing), number, branch.percent, branch.is_call));
    }
  }
  // Source lines past the last one with code.
  while (source_has_more(source)) {
    append_text(listing, "\t\t");
    copy_source_line(source, listing);
  }
  write_out(listing);
  std::fclose(source_stream);
  std::fclose(listing_stream);
}

void output_data() {
  std::vector<const SourceFileEntry*> files;
  for (const SourceFileEntry* entry = source_files; entry; entry = entry->next) files.push_back(entry);
  WalkPlan plan = plan_walks(files);
  // A file has at most one branch entry per arc of the object.
  size_t arcs = 0;
  for (const FunctionGraph* graph = function_graphs; graph; graph = graph->next)
    arcs += static_cast<size_t>(graph->arc_count);
  for (size_t file = 0; file < files.size(); ++file) {
    const SourceFileEntry& entry = *files[file];
    std::string source_path = join_source_path(entry.name);
    FileCounts counts = make_file_counts(entry, arcs);
    walk_block_words(plan, file, entry, counts);
    print_file_summary(entry, counts, source_path);
    if (run_options.write_listings) write_listing(entry, counts, source_path);
  }
}
