// The one way the converter's library and its companions turn a printf-style message into text.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

// The whole message, however long.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same from a va_list, for a function of its own arguments.
std::string vformatted(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// A 32-bit word as zelkmod's messages show addresses: "0x0010002c".
std::string hex32(uint32_t value);
