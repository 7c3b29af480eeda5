#include "listings.h"

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "branch_stats.h"
#include "flow_graph.h"
#include "run.h"
#include "source_scan.h"

namespace {

// What one walk of the basic block words gathers for the file being reported.
struct FileCounts {
  std::vector<int64_t> run_counts;  // 64 bits, so that a sum of 32-bit counts only widens the field
  std::vector<unsigned char> code_lines;
  LineBranches line_branches;  // only with -b
};

// Source text passes through here; a read takes at most 199 characters.
constexpr size_t line_buffer_size = 200;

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

// A function-name record ends the function the walk is in, if any.
static void end_function(const FunctionGraph*& graph_cursor, long& block_num, bool file_matches,
                         int32_t anchor_line, FileCounts& counts) {
  if (!graph_cursor) {
    graph_cursor = function_graphs;
    if (run_options.function_totals) function_tally = CoverageTally{};
    return;
  }
  int64_t n = graph_cursor->block_count;
  if (block_num == n - 2) {
    // The last block but one was not ended by a block end word.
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
    if (file_matches) print_function_totals();
    function_tally = CoverageTally{};
  }
}

// One walk of the basic block words, adding each block's count to the lines of `entry` it names.
static void walk_block_words(const SourceFileEntry& entry, FileCounts& counts) {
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
      size_t end = record_end(position, value);
      if (end == 0) reject_block_file("ERROR: unterminated name record in .bb file %s\n", 1210);
      std::string_view name = record_name(position, end);
      if (value == file_name_marker) {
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
  // The last function is not checked against its graph: nothing ends it.
  if (run_options.function_totals && file_matches && function_seen) print_function_totals();
}

static void print_file_summary(const SourceFileEntry& entry, const FileCounts& counts,
                               const std::string& source_path) {
  CoverageTally file_tally;
  for (int32_t line = 1; line < entry.line_limit; ++line) {
    if (counts.code_lines[line]) {
      ++file_tally.lines;
      if (counts.run_counts[line] != 0) ++file_tally.lines_run;
    }
    if (run_options.show_branches) {
      for (const BranchInfo& branch : counts.line_branches[line]) {
        count_branch_entry(&file_tally, branch);
      }
    }
  }
  if (file_tally.lines > 0) {
    std::printf("%6.2f%% of %d source lines executed in file %s\n",
                coverage_share(file_tally.lines_run, file_tally.lines), file_tally.lines,
                source_path.c_str());
  } else {
    std::printf("No executable source lines in file %s\n", source_path.c_str());
  }
  if (run_options.show_branches) print_file_branch_summary(file_tally, source_path);
}

// Reads up to 199 characters, stopping after a newline; 0 at the end of the source. Lengths are
// kept, so a zero byte in the source is copied like any other.
static size_t read_chunk(FILE* source, char* line_buffer) {
  size_t length = 0;
  while (length < line_buffer_size - 1) {
    int c = std::getc(source);
    if (c == EOF) break;
    line_buffer[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  return length;
}

// Copies the rest of a source line whose first chunk has been written.
static void copy_rest_of_line(FILE* source, FILE* listing, char* line_buffer, size_t length) {
  while (line_buffer[length - 1] != '\n') {
    length = read_chunk(source, line_buffer);
    if (length == 0) return;
    std::fwrite(line_buffer, 1, length, listing);
  }
}

static void write_listing(const SourceFileEntry& entry, const FileCounts& counts,
                          const std::string& source_path) {
  FILE* source = std::fopen(source_path.c_str(), "r");
  if (!source) {
    std::fprintf(stderr, "Could not open source file %s.\n", source_path.c_str());
    return;
  }
  std::string listing_name = make_listing_name(entry.name, source_path);
  FILE* listing = std::fopen(listing_name.c_str(), "w");
  if (!listing) {
    std::fprintf(stderr, "Could not open output file %s.\n", listing_name.c_str());
    std::fclose(source);
    return;
  }
  std::printf("Creating %s.\n", listing_name.c_str());

  char line_buffer[line_buffer_size];
  for (int32_t line = 1; line < entry.line_limit; ++line) {
    size_t length = read_chunk(source, line_buffer);
    if (length == 0) {
      std::fprintf(stderr, "Unexpected EOF while reading source file %s.\n", source_path.c_str());
      break;
    }
    if (counts.code_lines[line] && counts.run_counts[line] != 0) {
      std::fprintf(listing, "%12ld    ", static_cast<long>(counts.run_counts[line]));
    } else if (counts.code_lines[line]) {
      std::fputs("      ######    ", listing);
    } else {
      std::fputs("\t\t", listing);
    }
    std::fwrite(line_buffer, 1, length, listing);
    copy_rest_of_line(source, listing, line_buffer, length);
    if (run_options.show_branches) write_branch_lines(listing, counts.line_branches[line]);
  }
  // Source lines past the last one with code.
  for (size_t length; (length = read_chunk(source, line_buffer)) > 0;) {
    std::fputs("\t\t", listing);
    std::fwrite(line_buffer, 1, length, listing);
    copy_rest_of_line(source, listing, line_buffer, length);
  }
  std::fclose(source);
  std::fclose(listing);
}

void output_data() {
  for (const SourceFileEntry* entry = source_files; entry; entry = entry->next) {
    std::string source_path = join_source_path(entry->name);
    size_t limit = static_cast<size_t>(entry->line_limit);
    FileCounts counts;
    counts.run_counts.assign(limit, 0);
    counts.code_lines.assign(limit, 0);
    if (run_options.show_branches) counts.line_branches.resize(limit);
    walk_block_words(*entry, counts);
    print_file_summary(*entry, counts, source_path);
    if (run_options.write_listings) write_listing(*entry, counts, source_path);
  }
}
