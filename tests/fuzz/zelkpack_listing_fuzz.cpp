// Fuzzes the relocation listing reader on its own: one input is one listing as the dumper wrote it.
#include <cstdint>
#include <string_view>

#include "converter_fuzz_support.h"
#include "relocation_listing.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quiet_converter_output();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ListingResult parsed =
      parse_relocation_listing(std::string_view(reinterpret_cast<const char*>(data), size));
  // Every kept word carries exactly one section flag above an offset that stays below them.
  for (uint32_t word : parsed.table.words) {
    uint32_t flag = word & (TEXT_FLAG | DATA_FLAG | RODATA_FLAG);
    if (flag != TEXT_FLAG && flag != DATA_FLAG && flag != RODATA_FLAG) __builtin_trap();
  }
  return 0;
}
