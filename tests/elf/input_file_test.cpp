// The bounded file reader: what it refuses with which message, its limit exactly at and one byte
// past the size, and inputs without a size of their own (a pipe) read in pieces all the same.
#include "input_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "process.h"

namespace {

constexpr uint64_t MIB = 1u << 20;

std::string bytes_of(const FileBytes& bytes) { return {bytes.begin(), bytes.end()}; }

// Bytes that differ from one position to the next, so that a piece read twice or left out shows.
std::string counting_bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

// Past 2 MiB the bytes are read into huge pages, so the limit is set above that.
TEST(InputFileTest, FilesUpToTheLimitAndPastIt) {
  TempDir dir;
  const std::string at_limit = counting_bytes(3 * MIB);
  write_file(dir.file("at.bin"), at_limit);
  write_file(dir.file("past.bin"), at_limit + "x");
  write_file(dir.file("empty.bin"), "");

  StepResult<FileBytes> read = read_input_file(dir.file("at.bin"), 3 * MIB);
  EXPECT_EQ(read.fault, "");
  EXPECT_EQ(bytes_of(read.value), at_limit);
  EXPECT_EQ(read_input_file(dir.file("past.bin"), 3 * MIB).fault,
            "\"" + dir.file("past.bin") + "\" is larger than 3 MiB; no module or program for a handset is");
  read = read_input_file(dir.file("empty.bin"));
  EXPECT_EQ(read.fault, "");
  EXPECT_TRUE(read.value.empty());

  EXPECT_EQ(read_input_file(dir.file("missing.bin")).fault,
            "cannot open \"" + dir.file("missing.bin") + "\": No such file or directory");
  EXPECT_EQ(read_input_file(dir.path).fault, "cannot read \"" + dir.path + "\": not a file");
}

// A FIFO has no size: the reader takes what the writer sends, in pieces, up to the limit.
TEST(InputFileTest, PipesAreReadInPiecesUpToTheLimit) {
  TempDir dir;
  const std::string path = dir.file("pipe");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
  // The writer sends exactly what the reader asks for, at most a byte past the limit, so it never
  // writes to a pipe the reader has closed.
  auto read_through_pipe = [&](const std::string& sent, uint64_t limit) {
    std::thread writer([&] {
      FILE* pipe = std::fopen(path.c_str(), "wb");
      if (!pipe) return;
      std::fwrite(sent.data(), 1, sent.size(), pipe);
      std::fclose(pipe);
    });
    StepResult<FileBytes> read = read_input_file(path, limit);
    writer.join();
    return read;
  };
  const std::string several_pieces = counting_bytes(200000);
  StepResult<FileBytes> read = read_through_pipe(several_pieces, MIB);
  EXPECT_EQ(read.fault, "");
  EXPECT_EQ(bytes_of(read.value), several_pieces);
  EXPECT_EQ(read_through_pipe(counting_bytes(MIB + 1), MIB).fault,
            "\"" + path + "\" is larger than 1 MiB; no module or program for a handset is");
}

TEST(InputFileTest, StreamLimitAndExpectedSize) {
  const std::string bytes = counting_bytes(100);
  struct Case {
    uint64_t limit;
    uint64_t expected;  // 0: unknown
    StreamEnd end;
    size_t kept;
  };
  const Case cases[] = {
      {100, 0, StreamEnd::complete, 100}, {99, 0, StreamEnd::too_large, 99},
      {100, 100, StreamEnd::complete, 100}, {99, 100, StreamEnd::too_large, 99},
      // What the file claimed is a first piece, not a bound.
      {1000, 10, StreamEnd::complete, 100}, {1000, 5000, StreamEnd::complete, 100},
      {0, 0, StreamEnd::too_large, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit) + ", expected " + std::to_string(c.expected));
    std::string copy = bytes;
    FILE* stream = fmemopen(copy.data(), copy.size(), "rb");
    ASSERT_TRUE(stream);
    StreamBytes read = read_stream(stream, c.limit, c.expected);
    std::fclose(stream);
    EXPECT_EQ(read.end, c.end);
    EXPECT_EQ(bytes_of(read.bytes), bytes.substr(0, c.kept));
  }

  // A stream that cannot be read gives its error.
  TempDir dir;
  FILE* written = std::fopen(dir.file("w.bin").c_str(), "wb");
  ASSERT_TRUE(written);
  StreamBytes read = read_stream(written, 100);
  std::fclose(written);
  EXPECT_EQ(read.end, StreamEnd::read_error);
  EXPECT_EQ(read.error_number, EBADF);
}

}  // namespace
