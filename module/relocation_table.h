// The module's relocation table before it is fixed up: one word per absolute record of the
// program, the flag of the section that holds the word OR-ed with the word's offset within it.
#pragma once

#include <cstdint>
#include <vector>

constexpr uint32_t TEXT_FLAG = 0x80000000;
constexpr uint32_t DATA_FLAG = 0x40000000;
constexpr uint32_t RODATA_FLAG = 0x20000000;

// In the order the records were listed; the vector's size marks the end, so no end marker is
// kept. Fixed up, each word is the image offset of the word it names.
struct RelocationTable {
  std::vector<uint32_t> words;
};
