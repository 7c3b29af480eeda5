// The one way the converter's library and its companions turn a printf-style message into text.
#pragma once

#include <string>

// The whole message, however long.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
