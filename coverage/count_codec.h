// Count fields: signed 32-bit values in n bytes (1 to 10), magnitude least significant byte
// first, sign in bit 7 of the last byte. Each operation returns 0 on success and 1 on failure.
#pragma once

#include <cstdint>
#include <cstdio>

int store_count(int32_t value, unsigned char* buffer, int n);
int fetch_count(int32_t* result, const unsigned char* buffer, int n);
int write_count(int32_t value, FILE* stream, int n);
int read_count(int32_t* result, FILE* stream, int n);
