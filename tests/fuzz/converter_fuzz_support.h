// What the converter's fuzz targets share: an end of process that returns to the target, and a
// module sink that holds a bounded file.
#pragma once

#include <cstddef>
#include <cstdio>

// Thrown by the fuzz build's end_process, so that a failure ends the input, not the fuzzer.
struct ConversionEnded {
  int status;
};

// The converter prints to standard error on every failure; the fuzzer keeps that quiet unless
// ZELK_FUZZ_VERBOSE is set, while sanitizer reports still reach file descriptor 2.
void quiet_converter_output();

// A write stream that takes seeks anywhere but refuses bytes past `limit`, as a full disk does.
FILE* open_module_sink(size_t limit);
