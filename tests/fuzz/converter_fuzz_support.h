// What the converter's fuzz targets share: quiet output and a module sink that holds a bounded
// file.
#pragma once

#include <cstddef>
#include <cstdio>

// The fuzzer keeps what the targets print quiet unless ZELK_FUZZ_VERBOSE is set, while sanitizer
// reports still reach file descriptor 2.
void quiet_converter_output();

// A write stream that takes seeks anywhere but refuses bytes past `limit`, as a full disk does.
FILE* open_module_sink(size_t limit);
