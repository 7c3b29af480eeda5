// Count fields: signed 32-bit values in n bytes (1 to 10), magnitude least significant byte
// first, sign in bit 7 of the last byte. Each operation returns 0 on success and 1 on failure.
#pragma once

#include <cstdint>
#include <cstdio>

int store_count(int32_t value, unsigned char* buffer, int n);
int fetch_count(int32_t* result, const unsigned char* buffer, int n);
// fetch_count of a 4-byte field, which always decodes, inline for the callers that decode one
// per word of a file.
inline int32_t fetch_count4(const unsigned char* field) {
  // The magnitude is below 2^31, so negating it never overflows; a negative zero reads as 0.
  int32_t magnitude = static_cast<int32_t>(field[0] | field[1] << 8 | field[2] << 16 |
                                           static_cast<uint32_t>(field[3] & 0x7f) << 24);
  return (field[3] & 0x80) ? -magnitude : magnitude;
}
int write_count(int32_t value, FILE* stream, int n);
int read_count(int32_t* result, FILE* stream, int n);
