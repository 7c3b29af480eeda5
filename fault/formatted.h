// The one way the converter's library and its companions turn a printf-style message into text.
#pragma once

#include <cstdarg>
#include <string>

// The whole message, however long.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same from a va_list, for a function of its own arguments.
std::string vformatted(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
