#include "count_codec.h"

namespace {

constexpr int longest_field = 10;

bool valid_width(int n) { return n >= 1 && n <= longest_field; }

}  // namespace

int store_count(int32_t value, unsigned char* buffer, int n) {
  if (!valid_width(n)) return 1;
  // Unsigned arithmetic so that the magnitude of the most negative value, 2^31, is representable.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  // Up to 4 bytes the sign bit takes the top bit of the last magnitude byte.
  if (n <= 4 && (magnitude >> (8 * n - 1)) != 0) return 1;
  int width = n < 4 ? n : 4;
  for (int i = 0; i < width; ++i) buffer[i] = static_cast<unsigned char>(magnitude >> (8 * i));
  for (int i = width; i < n; ++i) buffer[i] = 0;
  if (value < 0) buffer[n - 1] |= 0x80;
  return 0;
}

int fetch_count(int32_t* result, const unsigned char* buffer, int n) {
  if (n == 4) {
    *result = fetch_count4(buffer);
    return 0;
  }
  if (!valid_width(n)) return 1;
  if (n >= 5) {
    // Past the four magnitude bytes only the sign bit may be set.
    if ((buffer[n - 1] & 0x7f) != 0) return 1;
    for (int i = 4; i < n - 1; ++i)
      if (buffer[i] != 0) return 1;
  }
  int width = n < 4 ? n : 4;
  uint32_t magnitude = 0;
  for (int i = 0; i < width; ++i) magnitude |= static_cast<uint32_t>(buffer[i]) << (8 * i);
  // In a field of 4 bytes or fewer the top bit of the last byte is the sign, not magnitude.
  if (n < 4) magnitude &= ~(0x80u << (8 * (n - 1)));
  // A magnitude of 2^31 or more reads as a negative number and is not negated again.
  int32_t assembled = static_cast<int32_t>(magnitude);
  bool negative = (buffer[n - 1] & 0x80) != 0;
  *result = negative && assembled > 0 ? -assembled : assembled;
  return 0;
}

int write_count(int32_t value, FILE* stream, int n) {
  if (!valid_width(n)) return 1;
  unsigned char buffer[longest_field];
  if (store_count(value, buffer, n) != 0) return 1;
  return std::fwrite(buffer, 1, static_cast<size_t>(n), stream) == static_cast<size_t>(n) ? 0 : 1;
}

int read_count(int32_t* result, FILE* stream, int n) {
  if (!valid_width(n)) return 1;
  unsigned char buffer[longest_field];
  // A field is a few bytes, taken from the stream's buffer without its lock (one thread reads
  // it): 16 M fewer instructions for tarn -n than getc (`bash bench/run_benchmarks.sh 1
  // instructions`). A short field still consumes what arrived.
  for (int i = 0; i < n; ++i) {
    int c = getc_unlocked(stream);
    if (c == EOF) return 1;
    buffer[i] = static_cast<unsigned char>(c);
  }
  return fetch_count(result, buffer, n);
}
