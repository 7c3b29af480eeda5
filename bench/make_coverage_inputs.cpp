// Writes large coverage inputs for the benchmarks: BASE.bb, BASE.bbg, BASE.da and the sources
// they name, into the current directory.
//
//   make_coverage_inputs functions BASE   20,000 functions of 10 blocks and 15 arcs (300,000 arcs)
//                                         whose lines lie in BASE and 19 headers
//   make_coverage_inputs headers BASE     a basic block file of about 50 MB whose 20,000 functions
//                                         name lines in BASE and 299 headers
//   make_coverage_inputs chain BASE N     one function of N blocks on a path whose counts the
//                                         solver's rules settle one block per pass at each end
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "count_codec.h"

namespace {

struct ArcSpec {
  int32_t to;
  int32_t flags;  // bit 0: uncounted, bit 1: call, bit 2: fall-through
  int32_t count;
};

struct Files {
  std::vector<unsigned char> bb, bbg, da;
};

void put(std::vector<unsigned char>& out, int32_t value, int width) {
  unsigned char field[8];
  store_count(value, field, width);
  out.insert(out.end(), field, field + width);
}

void put_name(std::vector<unsigned char>& bb, int32_t marker, const std::string& name) {
  put(bb, marker, 4);
  bb.insert(bb.end(), name.begin(), name.end());
  // The zero byte that ends the name, and zeros up to a whole word.
  size_t padded = 4 * ((name.size() + 4) / 4);
  bb.insert(bb.end(), padded - name.size(), 0);
  put(bb, marker, 4);
}

// One function's graph record, and the counts of its counted arcs in the same order.
void put_graph(Files& files, const std::vector<std::vector<ArcSpec>>& successors) {
  int32_t arcs = 0;
  for (const auto& list : successors) arcs += static_cast<int32_t>(list.size());
  put(files.bbg, static_cast<int32_t>(successors.size()), 4);
  put(files.bbg, arcs, 4);
  for (const auto& list : successors) {
    put(files.bbg, static_cast<int32_t>(list.size()), 4);
    for (const ArcSpec& arc : list) {
      put(files.bbg, arc.to, 4);
      put(files.bbg, arc.flags, 4);
    }
  }
  put(files.bbg, -1, 4);
  for (const auto& list : successors)
    for (const ArcSpec& arc : list)
      if (!(arc.flags & 1)) put(files.da, arc.count, 8);
}

// A function of `blocks` blocks run `entries` times: a path of uncounted arcs 0 > 1 > ... whose
// counts the solver derives, the counted arc from the last block back to the first, and
// `loops` counted back arcs, each a loop that adds its count to the path arcs it spans (so every
// count balances and none is negative).
std::vector<std::vector<ArcSpec>> function_graph(std::mt19937& rng, int32_t blocks, int32_t loops,
                                                 int32_t entries) {
  std::vector<std::vector<ArcSpec>> successors(static_cast<size_t>(blocks));
  for (int32_t l = 0; l < loops; ++l) {
    int32_t from = 1 + static_cast<int32_t>(rng() % static_cast<unsigned>(blocks - 1));
    int32_t to = static_cast<int32_t>(rng() % static_cast<unsigned>(from + 1));
    int32_t count = static_cast<int32_t>(rng() % 50);
    successors[static_cast<size_t>(from)].push_back({to, rng() % 3 == 0 ? 2 : 0, count});
  }
  for (int32_t b = 0; b + 1 < blocks; ++b) {
    int32_t flags = 1 | (rng() % 4 == 0 ? 4 : 0);
    successors[static_cast<size_t>(b)].insert(successors[static_cast<size_t>(b)].begin(),
                                              {b + 1, flags, 0});
  }
  successors[static_cast<size_t>(blocks - 1)].push_back({0, 0, entries});
  return successors;
}

std::string header_name(int index) {
  char name[32];
  std::snprintf(name, sizeof name, "h%03d.h", index);
  return name;
}

void write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

void write_source(const std::string& path, int32_t lines) {
  std::vector<unsigned char> text;
  char line[80];
  for (int32_t n = 1; n <= lines; ++n) {
    int length = std::snprintf(line, sizeof line, "  total = step(total, %d);  /* line %d */\n", n % 97, n);
    text.insert(text.end(), line, line + length);
  }
  write_file(path, text);
}

void write_inputs(const std::string& base, Files& files) {
  std::string stem = base.substr(0, base.rfind('.'));
  write_file(stem + ".bb", files.bb);
  write_file(stem + ".bbg", files.bbg);
  write_file(stem + ".da", files.da);
}

// Functions whose blocks name a few lines each, mostly in the main file, now and then in a
// header (inlined code).
void functions_case(const std::string& base) {
  std::mt19937 rng(20);
  Files files;
  put(files.da, 0, 8);
  const int header_count = 19, header_lines = 300;
  int32_t line = 0;
  put_name(files.bb, -1, base);
  for (int f = 0; f < 20000; ++f) {
    put_graph(files, function_graph(rng, 10, 5, 1 + static_cast<int32_t>(rng() % 1000)));
    put_name(files.bb, -2, "function_" + std::to_string(f));
    bool inlined = rng() % 3 == 0;
    for (int b = 0; b < 10; ++b) {
      if (inlined && b == 4) {
        put_name(files.bb, -1, header_name(1 + static_cast<int>(rng() % header_count)));
        put(files.bb, 1 + static_cast<int32_t>(rng() % header_lines), 4);
        put(files.bb, 1 + static_cast<int32_t>(rng() % header_lines), 4);
        put_name(files.bb, -1, base);
      } else {
        for (unsigned k = 1 + rng() % 2; k > 0; --k) put(files.bb, ++line, 4);
      }
      if (b < 9) put(files.bb, 0, 4);
    }
    line += 2;  // blank lines between functions
  }
  write_inputs(base, files);
  write_source(base, line + 1);
  for (int h = 1; h <= header_count; ++h) write_source(header_name(h), header_lines);
}

// Every block names lines of the main file and of two headers, so the basic block file is
// large and names many files, each of them many times.
void headers_case(const std::string& base) {
  std::mt19937 rng(300);
  Files files;
  put(files.da, 0, 8);
  const int header_count = 299, header_lines = 400;
  int32_t line = 0;
  for (int f = 0; f < 20000; ++f) {
    put_graph(files, function_graph(rng, 10, 5, 1 + static_cast<int32_t>(rng() % 1000)));
    put_name(files.bb, -2, "function_" + std::to_string(f));
    for (int b = 0; b < 10; ++b) {
      put_name(files.bb, -1, base);
      for (int k = 0; k < 4; ++k) put(files.bb, ++line, 4);
      for (int h = 0; h < 2; ++h) {
        put_name(files.bb, -1, header_name(1 + static_cast<int>(rng() % header_count)));
        int32_t first = 1 + static_cast<int32_t>(rng() % (header_lines - 22));
        for (int k = 0; k < 22; ++k) put(files.bb, first + k, 4);
      }
      if (b < 9) put(files.bb, 0, 4);
    }
  }
  write_inputs(base, files);
  write_source(base, line);
  for (int h = 1; h <= header_count; ++h) write_source(header_name(h), header_lines);
}

// A path through every block whose ends are blocks 0 and 1 and whose middle is the highest
// block: 0 > 2 > 4 > ... > highest > ... > 5 > 3 > 1, all uncounted, closed by the counted arc
// 1 > 0. The passes go from the highest block down, so each pass settles one more block at each
// end, and the plain passes would take about n / 2 passes of n blocks.
void chain_case(const std::string& base, int32_t blocks) {
  Files files;
  put(files.da, 0, 8);
  std::vector<int32_t> order;
  for (int32_t b = 0; b < blocks; b += 2) order.push_back(b);
  for (int32_t b = (blocks - 1) % 2 == 1 ? blocks - 1 : blocks - 2; b >= 1; b -= 2) order.push_back(b);
  std::vector<std::vector<ArcSpec>> successors(static_cast<size_t>(blocks));
  for (size_t i = 0; i + 1 < order.size(); ++i)
    successors[static_cast<size_t>(order[i])].push_back({order[i + 1], 1, 0});
  successors[static_cast<size_t>(order.back())].push_back({order.front(), 0, 7});
  put_graph(files, successors);
  put_name(files.bb, -2, "chain");
  put_name(files.bb, -1, base);
  for (int32_t b = 0; b < blocks; ++b) {
    put(files.bb, b + 1, 4);
    if (b + 1 < blocks) put(files.bb, 0, 4);
  }
  write_inputs(base, files);
  write_source(base, blocks);
}

}  // namespace

int main(int argc, char** argv) {
  std::string kind = argc > 2 ? argv[1] : "";
  if (kind == "functions" && argc == 3) {
    functions_case(argv[2]);
  } else if (kind == "headers" && argc == 3) {
    headers_case(argv[2]);
  } else if (kind == "chain" && argc == 4) {
    chain_case(argv[2], static_cast<int32_t>(std::atol(argv[3])));
  } else {
    std::fputs("usage: make_coverage_inputs functions|headers BASE | chain BASE BLOCKS\n", stderr);
    return 2;
  }
  return 0;
}
