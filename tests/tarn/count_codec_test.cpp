/*
 * Tests the count codec. store_count writes a value's magnitude into n bytes, least significant
 * byte first, with the sign in the top bit of the last byte. fetch_count and fetch_count4 decode
 * such a field, and read_count and write_count move one field through a stdio stream. Each call
 * returns 0 on success and 1 on refusal, and the tests check that a refusal leaves the caller's
 * result alone. Fixed byte tables are paired with sweeps over widths and over every byte of a
 * 4-byte field.
 */
#include "count_codec.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct Encoding {
  int32_t value;
  int n;
  Bytes bytes;  // empty: the value does not fit
};

TEST(StoreCount, WorkedEncodings) {
  // 300 is 0x012C, so it is stored as 2C 01, and -300 sets the sign bit of the last byte, giving
  // 2C 81. INT32_MIN needs 32 magnitude bits, so four bytes refuse it while eight bytes take it.
  const Encoding cases[] = {
      {5, 4, {0x05, 0x00, 0x00, 0x00}},
      {-5, 4, {0x05, 0x00, 0x00, 0x80}},
      {-1, 4, {0x01, 0x00, 0x00, 0x80}},
      {-2, 4, {0x02, 0x00, 0x00, 0x80}},
      {0, 4, {0x00, 0x00, 0x00, 0x00}},
      {2147483647, 4, {0xFF, 0xFF, 0xFF, 0x7F}},
      {-2147483647, 4, {0xFF, 0xFF, 0xFF, 0xFF}},
      {INT32_MIN, 4, {}},
      {300, 2, {0x2C, 0x01}},
      {-300, 2, {0x2C, 0x81}},
      {127, 1, {0x7F}},
      {128, 1, {}},
      {5, 8, {0x05, 0, 0, 0, 0, 0, 0, 0}},
      {-5, 8, {0x05, 0, 0, 0, 0, 0, 0, 0x80}},
      {-1, 8, {0x01, 0, 0, 0, 0, 0, 0, 0x80}},
      {1000000, 8, {0x40, 0x42, 0x0F, 0, 0, 0, 0, 0}},
      {INT32_MIN, 8, {0x00, 0x00, 0x00, 0x80, 0, 0, 0, 0x80}},
  };
  for (const Encoding& c : cases) {
    SCOPED_TRACE("value " + std::to_string(c.value) + ", n " + std::to_string(c.n));
    // Filling the buffer with 0xAA makes any byte the store leaves unwritten show up in the
    // comparison.
    Bytes buffer(static_cast<size_t>(c.n), 0xAA);
    int result = store_count(c.value, buffer.data(), c.n);
    if (c.bytes.empty()) {
      EXPECT_EQ(result, 1);
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(buffer, c.bytes);
    }
  }
}

TEST(FetchCount, WorkedDecodings) {
  struct Decoding {
    Bytes bytes;
    bool ok;
    int32_t value;
  };
  // In eight bytes the low four are read as a 32-bit pattern, so FF FF FF FF gives -1 and 00 00 00
  // 80 gives INT32_MIN with or without the sign bit. Any other bit set above them is refused.
  const Decoding cases[] = {
      {{0x05, 0x00, 0x00, 0x80}, true, -5},
      {{0x00, 0x00, 0x00, 0x80}, true, 0},
      {{0x85}, true, -5},
      {{0, 0, 0, 0, 0, 0, 0, 0x80}, true, 0},
      {{0, 0, 0, 0x80, 0, 0, 0, 0}, true, INT32_MIN},
      {{0, 0, 0, 0x80, 0, 0, 0, 0x80}, true, INT32_MIN},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, true, -1},
      {{0, 0, 0, 0, 0x01, 0, 0, 0}, false, 0},
      {{0, 0, 0, 0, 0, 0, 0, 0x81}, false, 0},
      {{0, 0, 0, 0, 0, 0, 0x01, 0}, false, 0},
  };
  for (const Decoding& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    int32_t value = 4242;
    int result = fetch_count(&value, c.bytes.data(), static_cast<int>(c.bytes.size()));
    EXPECT_EQ(result, c.ok ? 0 : 1);
    EXPECT_EQ(value, c.ok ? c.value : 4242) << "a failed decode leaves the result alone";
  }
}

// Every value that fits a width reads back unchanged; the first one past the limit is refused.
TEST(CountCodec, RoundTripsEveryWidth) {
  for (int n = 1; n <= 10; ++n) {
    SCOPED_TRACE("n " + std::to_string(n));
    // Four bytes and fewer hold 8n-1 magnitude bits, so n=2 gives 32767. From five bytes on every
    // int32_t fits, INT32_MIN included.
    int64_t limit = n <= 4 ? (int64_t{1} << (8 * n - 1)) - 1 : int64_t{INT32_MAX};
    std::vector<int64_t> values = {0, 1, -1, 2, -2, 100, -100, limit, -limit, limit / 3, -(limit / 7)};
    if (n >= 5) values.push_back(INT32_MIN);
    for (int64_t v : values) {
      unsigned char buffer[10];
      int32_t value = static_cast<int32_t>(v);
      ASSERT_EQ(store_count(value, buffer, n), 0) << v;
      EXPECT_EQ(buffer[n - 1] & 0x80, v < 0 ? 0x80 : 0) << "the sign sits in the last byte";
      int32_t back = 0;
      ASSERT_EQ(fetch_count(&back, buffer, n), 0);
      EXPECT_EQ(back, value);
    }
    if (n <= 4) {
      unsigned char buffer[10];
      // For n=4, limit+1 would pass INT32_MAX, so INT32_MIN is stored instead, and four bytes
      // refuse it as well.
      EXPECT_EQ(store_count(static_cast<int32_t>(limit + 1 > INT32_MAX ? INT32_MIN : limit + 1), buffer, n), 1);
      EXPECT_EQ(store_count(static_cast<int32_t>(-limit - 1), buffer, n), 1);
    }
  }
}

// Any byte at any place of a 4-byte field: the value is the low 31 bits read least significant
// byte first, negative when the top bit is set, and stored again it gives back the same bytes.
TEST(FetchCount, AnyFourBytesDecode) {
  for (int position = 0; position < 4; ++position) {
    for (int byte = 0; byte < 256; ++byte) {
      unsigned char buffer[4] = {0x12, 0x34, 0x56, 0x78};
      buffer[position] = static_cast<unsigned char>(byte);
      int64_t magnitude = buffer[0] + 256 * buffer[1] + 65536 * buffer[2] + 16777216 * int64_t{buffer[3] % 128};
      int64_t expected = buffer[3] >= 128 ? -magnitude : magnitude;
      int32_t value = 0;
      ASSERT_EQ(fetch_count(&value, buffer, 4), 0);
      EXPECT_EQ(value, expected) << position << ": " << byte;
      EXPECT_EQ(fetch_count4(buffer), expected) << position << ": " << byte;
      unsigned char again[4];
      // The round trip holds because the other three bytes stay nonzero: a field of 00 00 00 80
      // reads as 0, which stores back as four zero bytes.
      ASSERT_EQ(store_count(value, again, 4), 0);
      EXPECT_EQ(Bytes(again, again + 4), Bytes(buffer, buffer + 4)) << position << ": " << byte;
    }
  }
}

// A stream over a copy of the bytes, read from the start.
FILE* stream_over(std::string& bytes) { return fmemopen(bytes.data(), bytes.size(), "r"); }

TEST(ReadCount, ShortStreamKeepsResultAndConsumesWhatArrived) {
  std::string bytes("\x05\x00\x00\x00\x00", 5);
  FILE* stream = stream_over(bytes);
  int32_t value = 77;
  // Only five of the eight bytes arrive, so the read fails and keeps 77, yet it still takes all
  // five bytes from the stream.
  EXPECT_EQ(read_count(&value, stream, 8), 1);
  EXPECT_EQ(value, 77);
  EXPECT_EQ(std::ftell(stream), 5);
  std::fclose(stream);
}

TEST(ReadCount, RejectedFieldIsConsumed) {
  std::string bytes("\x00\x00\x00\x00\x01\x00\x00\x00\x07\x00\x00\x00\x00\x00\x00\x00", 16);
  FILE* stream = stream_over(bytes);
  int32_t value = 77;
  // The first field has a bit set in its fifth byte and is refused, yet all eight bytes are
  // consumed, so the next read starts at the 7.
  EXPECT_EQ(read_count(&value, stream, 8), 1);
  EXPECT_EQ(value, 77);
  EXPECT_EQ(read_count(&value, stream, 8), 0);
  EXPECT_EQ(value, 7);
  std::fclose(stream);
}

TEST(StreamCount, WidthElevenTouchesNothing) {
  std::string bytes(16, '\x01');
  FILE* in = stream_over(bytes);
  int32_t value = 77;
  // Width 11 is refused before any byte moves, when reading and when writing alike.
  EXPECT_EQ(read_count(&value, in, 11), 1);
  EXPECT_EQ(std::ftell(in), 0);
  EXPECT_EQ(value, 77);
  std::fclose(in);

  FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(write_count(5, out, 11), 1);
  EXPECT_EQ(std::ftell(out), 0);
  std::fclose(out);
}

TEST(WriteCount, WritesTheFieldOrNothing) {
  FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(write_count(128, out, 1), 1);
  EXPECT_EQ(std::ftell(out), 0) << "a value that does not fit writes nothing";
  // -300 in two bytes and -1 in eight bytes follow each other in the stream: 2C 81, then 01, six
  // zeros and 80.
  EXPECT_EQ(write_count(-300, out, 2), 0);
  EXPECT_EQ(write_count(-1, out, 8), 0);
  std::rewind(out);
  unsigned char got[10] = {};
  ASSERT_EQ(std::fread(got, 1, sizeof got, out), 10u);
  EXPECT_EQ(Bytes(got, got + 10), (Bytes{0x2C, 0x81, 0x01, 0, 0, 0, 0, 0, 0, 0x80}));
  std::rewind(out);
  int32_t value = 0;
  EXPECT_EQ(read_count(&value, out, 2), 0);
  EXPECT_EQ(value, -300);
  EXPECT_EQ(read_count(&value, out, 8), 0);
  EXPECT_EQ(value, -1);
  std::fclose(out);
}

}  // namespace
