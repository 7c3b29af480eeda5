// Little-endian words, the byte order of every ELF field, module word and emulated memory word
// these tools handle: the one reader and writer of them.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// The word at p, whose four bytes the caller has checked lie within its data. On a little-endian
// host one load: reading the benchmark ELF's relocation records went from 49.6 to 48.6 M
// instructions with it (bench/README.md).
inline uint32_t load_le32(const void* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t word;
    std::memcpy(&word, p, 4);
    return word;
  }
  const auto* b = static_cast<const unsigned char*>(p);
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

inline uint16_t load_le16(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}

inline void store_le32(void* p, uint32_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &value, 4);
    return;
  }
  auto* b = static_cast<unsigned char*>(p);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The words as they stand in a file, little-endian: on a little-endian host the words' own
// bytes, elsewhere `scratch` filled with them.
inline const void* le_words(std::span<const uint32_t> words, std::vector<unsigned char>& scratch) {
  if constexpr (std::endian::native == std::endian::little) return words.data();
  scratch.resize(4 * words.size());
  for (size_t i = 0; i < words.size(); ++i) store_le32(scratch.data() + 4 * i, words[i]);
  return scratch.data();
}

// The word at an offset of the bytes; nothing when it reaches past their end, so no offset taken
// from a file can make a read leave the bytes the file delivered.
inline std::optional<uint32_t> le32_at(std::string_view bytes, uint64_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 4) return std::nullopt;
  return load_le32(bytes.data() + offset);
}

inline std::optional<uint16_t> le16_at(std::string_view bytes, uint64_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 2) return std::nullopt;
  return load_le16(bytes.data() + offset);
}
