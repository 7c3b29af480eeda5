/*
 * Reads a module from its raw bytes. Every read goes through word_at, the little-endian reader
 * that returns nothing past the end. read_module_header fills a ModuleHeader from the prologue
 * words, and header_word reads them back by number. prologue_differences uses header_word to
 * compare a header with the standard one, and table_entries and why_not_a_module build on these.
 */
#include "module_view.h"

std::optional<uint32_t> word_at(std::string_view bytes, uint64_t offset) {
  // Testing offset against the size first keeps size - offset from wrapping. A size of 10 with
  // offset 8 leaves 2 bytes, which is fewer than 4, so nothing is read.
  if (offset > bytes.size() || bytes.size() - offset < 4) return std::nullopt;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data()) + offset;
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

std::optional<ModuleHeader> read_module_header(std::string_view module) {
  if (module.size() < MODULE_HEADER_SIZE) return std::nullopt;
  uint32_t words[MODULE_HEADER_WORDS];
  // The unchecked dereference relies on the size test above covering every header word.
  for (int i = 0; i < MODULE_HEADER_WORDS; ++i) words[i] = *word_at(module, 4u * i);
  // The standard header from words 1 to 4 is then overwritten with the file's other words, so the
  // result holds the file as it stands.
  ModuleHeader header = make_module_header(words[1], words[2], words[3], words[4]);
  header.branch_over_parameters = words[0];
  for (int i = 0; i < 32; ++i) header.code[i] = words[5 + i];
  header.prefix_words[0] = words[37];
  header.prefix_words[1] = words[38];
  return header;
}

std::string_view module_image(std::string_view module) {
  return module.size() < MODULE_HEADER_SIZE ? std::string_view() : module.substr(MODULE_HEADER_SIZE);
}

uint32_t header_word(const ModuleHeader& header, int word) {
  switch (word) {
    case 0: return header.branch_over_parameters;
    case 1: return header.reloc_table_start;
    case 2: return header.reloc_table_end;
    case 3: return header.bss_end;
    case 4: return header.entry_offset;
    case 37: return header.prefix_words[0];
    case 38: return header.prefix_words[1];
    // Words 5 to 36 are code[0] to code[31].
    default: return header.code[word - 5];
  }
}

std::vector<int> prologue_differences(const ModuleHeader& header) {
  // Built with the header's own parameter words, so words 1 to 4 always match and only the other
  // 35 can differ.
  ModuleHeader standard = make_module_header(header.reloc_table_start, header.reloc_table_end,
                                             header.bss_end, header.entry_offset);
  std::vector<int> words;
  for (int word = 0; word < MODULE_HEADER_WORDS; ++word)
    if (header_word(header, word) != header_word(standard, word)) words.push_back(word);
  return words;
}

std::optional<std::vector<uint32_t>> table_entries(std::string_view module) {
  std::optional<ModuleHeader> header = read_module_header(module);
  if (!header) return std::nullopt;
  uint32_t start = header->reloc_table_start;
  uint32_t end = header->reloc_table_end;
  std::string_view image = module_image(module);
  // Table offsets are image offsets. With start 8 and end 20, the entries are the words at 8, 12
  // and 16.
  if (start % 4 != 0 || end % 4 != 0 || start > end || end > image.size()) return std::nullopt;
  std::vector<uint32_t> entries;
  entries.reserve((end - start) / 4);  // bounded by the file's size
  // Alignment and end <= image.size() keep the last read, at end - 4, within the image.
  for (uint32_t at = start; at < end; at += 4) entries.push_back(*word_at(image, at));
  return entries;
}

std::string why_not_a_module(std::string_view bytes) {
  if (bytes.empty()) return "empty, not a module";
  if (bytes.starts_with("\x7f" "ELF"))
    return "an ELF file, not a module: convert it with zelkpack first";
  if (bytes.size() < MODULE_HEADER_SIZE)
    return std::to_string(bytes.size()) + " bytes long, too short for a module's " +
           std::to_string(MODULE_HEADER_SIZE) + "-byte prologue";
  // Of the 35 words every module shares, a module damaged here and there keeps most.
  if (prologue_differences(*read_module_header(bytes)).size() > (MODULE_HEADER_WORDS - 4) / 2)
    return "not a module: it does not start with the standard " + std::to_string(MODULE_HEADER_SIZE) +
           "-byte prologue";
  // An empty reason means the bytes are taken as a module.
  return "";
}
