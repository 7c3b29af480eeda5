// Fuzzes the converter from the ELF file to the module: the image checks, the listing reader and
// the module writer, the symbol table, the relocation records, the link checks and the search
// for linker stubs. One input holds the ELF bytes, then "ZELKLIST" and the dumper's listing.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "converter_fuzz_support.h"
#include "elf_file.h"
#include "link_checks.h"
#include "linker_stubs.h"
#include "module_writer.h"
#include "relocation_listing.h"
#include "relocation_records.h"
#include "symbol_table.h"

namespace {

constexpr std::string_view listing_mark = "ZELKLIST";
// Far more than any module of a small input needs, far less than a 4 GB .bss would write.
constexpr size_t module_limit = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quiet_converter_output();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t mark = input.find(listing_mark);
  std::string_view elf_bytes = input.substr(0, mark);
  std::string_view listing_text =
      mark == std::string_view::npos ? "" : input.substr(mark + listing_mark.size());

  StepResult<ElfFile> checked = check_elf_image(elf_image_from_bytes(elf_bytes, "app.elf"));
  // The driver reports a refused image before the dumper runs, and every listing fault before a
  // module is opened.
  if (failed(checked)) return 0;
  const ElfFile& elf = checked.value;
  // Every checked image goes through the symbol table, the relocation records, the build
  // attributes, the link checks and the stub search, whatever its listing.
  std::vector<uint32_t> constant_words = value_word_offsets(elf.sections, elf.symbols);
  absolute_words(elf.sections, elf.symbols);
  link_problems(elf);
  for (const LinkerStub& stub : find_unrelocated_stubs(elf, {})) stub_description(stub);
  ListingResult parsed = parse_relocation_listing(listing_text);
  if (parsed.fault != ListingFault::none) return 0;
  FILE* module = open_module_sink(module_limit);
  if (!module) return 0;
  write_module(elf, parsed.table, constant_words, module, "app.mod");
  std::fclose(module);
  return 0;
}
