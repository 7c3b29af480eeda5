#include "listings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "report_text.h"
#include "text_output.h"

static std::string_view base_name(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string join_source_path(const RunOptions& options, const std::string& name) {
  const char* object_dir = options.object_dir;
  if (name.starts_with('/') || !object_dir || !*object_dir) return name;
  std::string path = object_dir;
  if (!path.ends_with('/')) path += '/';
  return path + name;
}

std::string make_listing_name(const RunOptions& options, const std::string& name,
                              const std::string& source_path) {
  std::string_view input = options.input_name ? options.input_name : "";
  std::string listing;
  if (options.long_names && base_name(name) != input) {
    listing.append(base_name(input));
    listing += '.';
  }
  listing.append(base_name(source_path));
  return listing + ".tarn";
}

namespace {

// The source being copied into a listing, read in pieces as large as the listing's.
struct SourceText {
  FILE* stream = nullptr;
  std::vector<char> piece = std::vector<char>(text_piece_size);
  size_t begin = 0;  // the first byte of `piece` not yet copied
  size_t end = 0;    // the end of what the last read brought
};

static_assert(branch_line_room <= text_line_room);

// False at the end of the source, when nothing is left to copy. A read error ends it too.
bool source_has_more(SourceText& source) {
  if (source.begin < source.end) return true;
  source.begin = 0;
  source.end = std::fread(source.piece.data(), 1, source.piece.size(), source.stream);
  return source.end > 0;
}

// Copies the next source line, its newline included (the last line may have none). Lengths are
// kept, so a zero byte in the source is copied like any other, and a long line stays one line.
void copy_source_line(SourceText& source, TextOutput& listing) {
  while (source_has_more(source)) {
    const char* start = source.piece.data() + source.begin;
    size_t length = source.end - source.begin;
    const void* newline = std::memchr(start, '\n', length);
    if (newline) length = static_cast<size_t>(static_cast<const char*>(newline) - start) + 1;
    put_text(listing, std::string_view(start, length));
    source.begin += length;
    if (newline) return;
  }
}

// "%12ld    ": the count right-aligned in 12 columns (wider when it needs more), four blanks.
char* format_count_prefix(char* out, int64_t count) {
  char digits[decimal_room];
  auto length = static_cast<size_t>(format_decimal(digits, count) - digits);
  if (length < 12) out = std::fill_n(out, 12 - length, ' ');
  out = format_text(out, std::string_view(digits, length));
  return format_text(out, "    ");
}

// The source and the listing, both open, or neither after the message of the one that cannot
// be opened. Only a regular file is opened as the source: a device such as /dev/zero named as
// the source would never end, its listing filling the disk, and opening a pipe would wait for a
// writer.
struct ListingFiles {
  FILE* source = nullptr;
  FILE* listing = nullptr;
};

std::optional<ListingFiles> open_listing_files(const std::string& source_path, const std::string& listing_name) {
  struct stat status;
  bool regular = stat(source_path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
  FILE* source = regular ? std::fopen(source_path.c_str(), "r") : nullptr;
  if (!source) {
    std::fprintf(stderr, "Could not open source file %s.\n", source_path.c_str());
    return std::nullopt;
  }
  FILE* listing = std::fopen(listing_name.c_str(), "w");
  if (!listing) {
    std::fprintf(stderr, "Could not open output file %s.\n", listing_name.c_str());
    std::fclose(source);
    return std::nullopt;
  }
  return ListingFiles{source, listing};
}

// Each line's entries in the order the walk made them. The walk meets the lines mostly in order,
// so the entries seldom need sorting: `sorted` is filled only when they do.
const std::vector<LineBranch>& in_line_order(const std::vector<LineBranch>& branches,
                                             std::vector<LineBranch>& sorted) {
  auto by_line = [](const LineBranch& a, const LineBranch& b) { return a.line < b.line; };
  if (std::is_sorted(branches.begin(), branches.end(), by_line)) return branches;
  sorted = branches;
  std::stable_sort(sorted.begin(), sorted.end(), by_line);
  return sorted;
}

// Lines 1 to below the file's limit: each with its count (or "######", or nothing for a line
// without code) and its branch entries; the message of a source that ends before the limit.
void write_counted_lines(const SourceFileEntry& entry, const LineTable& lines,
                         const std::vector<LineBranch>& branches, const std::string& source_path,
                         SourceText& source, TextOutput& listing) {
  size_t next_branch = 0;
  CodeLineCursor code_lines;
  for (int32_t line = 1; line < entry.line_limit; ++line) {
    if (!source_has_more(source)) {
      std::fprintf(stderr, "Unexpected EOF while reading source file %s.\n", source_path.c_str());
      return;
    }
    const int64_t* count = code_line_count(lines, code_lines, line);
    if (count && *count != 0) {
      line_room_used(listing, format_count_prefix(line_room(listing), *count));
    } else if (count) {
      put_text(listing, "      ######    ");
    } else {
      put_text(listing, "\t\t");
    }
    copy_source_line(source, listing);
    // Entries are made with -b only, and kept for lines 1 to below the limit only.
    for (int number = 0; next_branch < branches.size() && static_cast<int32_t>(branches[next_branch].line) == line;
         ++number) {
      const LineBranch& branch = branches[next_branch++];
      line_room_used(listing, format_branch_line(line_room(listing), number, branch.percent(), branch.is_call));
    }
  }
}

}  // namespace

void write_listing(const SourceFileEntry& entry, const LineTable& lines,
                   const std::vector<LineBranch>& line_branches, const std::string& source_path,
                   const std::string& listing_name) {
  std::optional<ListingFiles> files = open_listing_files(source_path, listing_name);
  if (!files) return;
  std::printf("Creating %s.\n", listing_name.c_str());
  SourceText source{files->source};
  TextOutput listing{files->listing};
  std::vector<LineBranch> sorted;
  write_counted_lines(entry, lines, in_line_order(line_branches, sorted), source_path, source, listing);
  // Source lines past the last one with code.
  while (source_has_more(source)) {
    put_text(listing, "\t\t");
    copy_source_line(source, listing);
  }
  flush_text(listing);
  std::fclose(files->source);
  std::fclose(files->listing);
}
