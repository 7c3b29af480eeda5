// Fuzzes the relocation listing reader on its own: one input is one listing as the dumper wrote it.
#include <cstdint>
#include <cstdio>
#include <string>

#include "converter_fuzz_support.h"
#include "relocation_listing.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quiet_converter_output();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  FILE* listing = open_bytes(text);
  if (!listing) return 0;
  try {
    ListingResult parsed = parse_relocation_listing(listing, LISTING_FILE_NAME);
    // Every kept word carries exactly one section flag above an offset that stays below them.
    for (uint32_t word : parsed.table.words) {
      uint32_t flag = word & (TEXT_FLAG | DATA_FLAG | RODATA_FLAG);
      if (flag != TEXT_FLAG && flag != DATA_FLAG && flag != RODATA_FLAG) __builtin_trap();
    }
  } catch (const ConversionEnded& ended) {
    if (ended.status != 1) __builtin_trap();
  }
  std::fclose(listing);
  return 0;
}
