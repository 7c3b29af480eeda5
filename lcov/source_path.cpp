/*
 * Turns tracefile source paths into one absolute, normal form, and tests whether such a path lies
 * inside a directory.
 */
#include "source_path.h"

#include <filesystem>

std::string absolute_source_path(const std::string& path, const std::string& base) {
  std::filesystem::path full = path.starts_with('/') ? std::filesystem::path(path)
                                                     : std::filesystem::path(base) / path;
  return full.lexically_normal().string();
}

bool path_is_under(const std::string& path, const std::string& root) {
  // The added slash keeps /a/bc from counting as under /a/b.
  std::string directory = root.ends_with('/') ? root : root + "/";
  return path.starts_with(directory) || path == root;
}
