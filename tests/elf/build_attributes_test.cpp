// The architecture read from an ELF file's build attributes, on small ELF files whose
// .ARM.attributes sections are written byte by byte.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "build_attributes.h"
#include "tiny_elf.h"

namespace {

std::string u32(uint32_t value) { return le_words({value}); }

// A subsection of one vendor holding one file-wide list of attributes.
std::string subsection(const std::string& vendor, const std::string& attributes) {
  std::string file_list = "\x01" + u32(5 + static_cast<uint32_t>(attributes.size())) + attributes;
  std::string body = vendor + std::string(1, '\0') + file_list;
  return u32(4 + static_cast<uint32_t>(body.size())) + body;
}

std::optional<uint32_t> cpu_arch_of(const std::string& contents, uint32_t type = 0x70000003) {
  TinyElf tiny = usual_program();
  TinySection attributes = progbits_section(".ARM.attributes", 0, contents);
  attributes.type = type;
  attributes.flags = 0;
  tiny.sections.push_back(attributes);
  std::string bytes = build_elf(tiny);
  return elf_cpu_arch(elf_image_from_bytes(bytes, "a.elf"));
}

TEST(BuildAttributesTest, TheArchitectureIsReadAndEveryDamageGivesNone) {
  using namespace std::string_literals;
  // What the cross compiler writes for -march=armv7-a: the CPU name, then the architecture.
  const std::string v7 = "\x05" "7-A\0"s "\x06\x0a" "\x07\x41" "\x08\x01";
  // A compatibility tag (a number and a string) and a later string tag before the architecture.
  const std::string v5te = "\x20\x01" "gnu\0"s "\x43" "2.09\0"s "\x06\x04";
  struct Case {
    const char* name;
    std::string contents;
    std::optional<uint32_t> arch;
  };
  const Case cases[] = {
      {"armv7", "A" + subsection("aeabi", v7), 10},
      {"armv5te after other tags", "A" + subsection("aeabi", v5te), 4},
      {"another vendor first", "A" + subsection("gnu", "\x06\x0a") + subsection("aeabi", "\x06\x03"), 3},
      {"a two-byte number", "A" + subsection("aeabi", "\x06\x8e\x00"s), 14},
      {"no architecture", "A" + subsection("aeabi", "\x08\x01"), std::nullopt},
      {"another vendor only", "A" + subsection("gnu", "\x06\x0a"), std::nullopt},
      {"not format A", "B" + subsection("aeabi", v7), std::nullopt},
      {"empty", "", std::nullopt},
      {"subsection longer than the section", "A" + subsection("aeabi", v7).substr(0, 12), std::nullopt},
      {"number cut short", "A" + subsection("aeabi", "\x06\x80"), std::nullopt},
      {"string without its end", "A" + subsection("aeabi", "\x05" "7-A"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cpu_arch_of(c.contents), c.arch);
  }
  // The section is found by its type, not by its name.
  EXPECT_EQ(cpu_arch_of("A" + subsection("aeabi", v7), 1), std::nullopt);
}

}  // namespace
