#include "module_header.h"

#include <gtest/gtest.h>

#include <string>

#include "tiny_elf.h"

namespace {

TEST(ModuleHeaderTest, TemplateWithParameterWords) {
  auto bytes = module_header_bytes(make_module_header(0x100, 0x108, 0x120, 0x10));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected_header(0x100, 0x108, 0x120, 0x10));
}

// Every word number maps to its own field and back: the parameter words, the code and the two
// words that receive what lies below the module.
TEST(ModuleHeaderTest, WordsMapToFieldsAndBack) {
  std::array<uint32_t, MODULE_HEADER_WORDS> words{};
  for (int i = 0; i < MODULE_HEADER_WORDS; ++i) words[i] = 0x1000u + static_cast<uint32_t>(i);
  ModuleHeader header = header_from_words(words);
  EXPECT_EQ(header.branch_over_parameters, 0x1000u);
  EXPECT_EQ(header.reloc_table_start, 0x1001u);
  EXPECT_EQ(header.entry_offset, 0x1004u);
  EXPECT_EQ(header.code[0], 0x1005u);
  EXPECT_EQ(header.code[31], 0x1024u);
  EXPECT_EQ(header.prefix_words[1], 0x1026u);
  EXPECT_EQ(header_words(header), words);
  for (int i = 0; i < MODULE_HEADER_WORDS; ++i) EXPECT_EQ(header_word(header, i), words[i]);
}

}  // namespace
