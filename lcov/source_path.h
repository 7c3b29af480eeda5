// Source paths as a tracefile names them.
#pragma once

#include <string>

// The absolute form of a source path: relative to `base` when it is relative, with "." and ".."
// components and doubled slashes taken out, so that one file reached two ways is one record.
std::string absolute_source_path(const std::string& path, const std::string& base);

// Whether an absolute, normal path lies in the directory `root` (absolute and normal too) or
// below it.
bool path_is_under(const std::string& path, const std::string& root);
