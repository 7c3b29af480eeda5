/*
 * Turns a file's bytes into a ModuleFile: `why_not_a_module` first rejects empty, ELF, short and
 * mostly non-standard inputs, then the 39 header words are read little-endian from offset 0 and
 * the relocation table is read from the image. `load_module` runs `read_module_bytes` and then
 * `parse_module`. `prologue_differences` compares a header with the standard one built from its
 * own four parameter words, so words 1 to 4 never count as differing.
 */
#include "module_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "input_file.h"
#include "little_endian.h"

namespace {

// The header's 39 words; the bytes hold at least the prologue.
ModuleHeader read_header(std::string_view bytes) {
  std::array<uint32_t, MODULE_HEADER_WORDS> words{};
  for (int i = 0; i < MODULE_HEADER_WORDS; ++i) words[i] = *le32_at(bytes, 4u * i);
  return header_from_words(words);
}

std::optional<std::vector<uint32_t>> read_entries(const ModuleHeader& header, std::string_view image) {
  uint32_t start = header.reloc_table_start;
  uint32_t end = header.reloc_table_end;
  // An empty table may lie past the image: a program without .bss data has its .bss, and so its
  // table, after a gap the file does not hold.
  if (start % 4 != 0 || end % 4 != 0 || start > end || (end > image.size() && start != end)) return std::nullopt;
  // The offsets are relative to the image, not the file. Since `end` is at most the image size
  // whenever a word is read, each read lies within it; for example, start 0x100 and end 0x108 give
  // two entries. An empty table beyond the image reads nothing.
  std::vector<uint32_t> entries;
  entries.reserve((end - start) / 4);  // bounded by the file's size
  for (uint32_t at = start; at < end; at += 4) entries.push_back(*le32_at(image, at));
  return entries;
}

}  // namespace

std::vector<int> prologue_differences(const ModuleHeader& header) {
  std::array<uint32_t, MODULE_HEADER_WORDS> words = header_words(header);
  // `make_module_header` leaves the two prefix words zero, so a file whose prefix words are not
  // zero differs there.
  std::array<uint32_t, MODULE_HEADER_WORDS> standard = header_words(make_module_header(
      header.reloc_table_start, header.reloc_table_end, header.bss_end, header.entry_offset));
  std::vector<int> differing;
  for (int word = 0; word < MODULE_HEADER_WORDS; ++word)
    if (words[word] != standard[word]) differing.push_back(word);
  return differing;
}

std::string why_not_a_module(std::string_view bytes) {
  if (bytes.empty()) return "empty, not a module";
  if (bytes.starts_with("\x7f" "ELF")) return "an ELF file, not a module: convert it with zelkpack first";
  if (bytes.size() < MODULE_HEADER_SIZE)
    return std::to_string(bytes.size()) + " bytes long, too short for a module's " +
           std::to_string(MODULE_HEADER_SIZE) + "-byte prologue";
  // Of the 35 words every module shares, a module damaged here and there keeps most.
  if (prologue_differences(read_header(bytes)).size() > (MODULE_HEADER_WORDS - 4) / 2)
    return "not a module: it does not start with the standard " + std::to_string(MODULE_HEADER_SIZE) +
           "-byte prologue";
  // Reached when at most 17 of the 35 shared words differ, since (39 - 4) / 2 = 17. Such a file
  // still parses, and its changed words are left for `prologue_differences` to report.
  return "";
}

StepResult<ModuleFile> parse_module(FileBytes bytes, std::string name) {
  std::string_view view(bytes.data(), bytes.size());
  if (std::string why = why_not_a_module(view); !why.empty())
    return fault<ModuleFile>("\"" + name + "\" is " + why);
  ModuleFile module;
  // The header is read through `view` before `bytes` is moved into the module; after that only
  // `module.bytes` is used.
  module.header = read_header(view);
  module.bytes = std::move(bytes);
  module.name = std::move(name);
  // When the table bounds fail the check, `entries` stays empty (nullopt) but the module still
  // parses, so callers must test it.
  module.entries = read_entries(module.header, module_image(module));
  return {std::move(module), ""};
}

StepResult<FileBytes> read_module_bytes(const std::string& path) {
  StepResult<FileBytes> bytes = read_input_file(path);
  struct stat st;
  // The hint is added only when the read failed and `stat` then reports `ENOENT`. A file that
  // exists but cannot be read gets the reader's fault alone.
  if (failed(bytes) && stat(path.c_str(), &st) != 0 && errno == ENOENT)
    bytes.fault += "\n  no module was made there: zelkpack makes one from the ELF, and a module project's build "
                   "makes none when it has not run or stopped (a converter warning stops it); build it and read "
                   "its first error";
  return bytes;
}

StepResult<ModuleFile> load_module(const std::string& path) {
  StepResult<FileBytes> bytes = read_module_bytes(path);
  if (failed(bytes)) return fault_of<ModuleFile>(bytes);
  return parse_module(std::move(bytes.value), path);
}
