// The files a module may reach through semihosting: a copy of the --files folder for each run,
// opened only beneath it, and the folder's contents as a run leaves them, to compare runs and
// to write the first run's result back.
#pragma once

#include <map>
#include <string>

// A folder's entries by their path within it as the walk meets them ("sub/name", never what a
// symbolic link resolves to): a file's bytes, a symbolic link's target, or a directory.
struct FolderEntry {
  enum class Kind { file, link, directory, other } kind = Kind::file;
  std::string bytes;  // a file's contents, a link's target
  bool operator==(const FolderEntry&) const = default;
};
using FolderTree = std::map<std::string, FolderEntry>;

struct FolderRead {
  FolderTree tree;
  std::string error;  // why the folder could not be read; empty when it was
};

FolderRead read_folder(const std::string& folder);

// A fresh copy of a folder under the temporary directory, symbolic links copied as links, with
// a descriptor of its root to open names beneath it. Removed with its contents when the value
// goes.
struct ScratchFolder {
  std::string path;   // empty when there is none
  int root = -1;
  std::string error;  // why the copy could not be made
  ScratchFolder() = default;
  ScratchFolder(ScratchFolder&& other) noexcept;
  ScratchFolder& operator=(ScratchFolder&& other) noexcept;
  ~ScratchFolder();
};

ScratchFolder copy_folder(const std::string& folder);

// Opens, removes or renames a name beneath root only: an absolute name, one that climbs out
// with "..", or one that leaves through a symbolic link is refused (EACCES). The result is the
// descriptor (open) or 0, or -errno.
int open_beneath(int root, const std::string& name, int flags);
int remove_beneath(int root, const std::string& name);
int rename_beneath(int root, const std::string& from, const std::string& to);

// The first difference of the other tree from the first, as "file \"out.txt\" differs" and the
// like; empty when the trees are the same.
std::string tree_difference(const FolderTree& first, const FolderTree& other);

// Makes the folder hold result where it held original: entries gone or changed are removed,
// new or changed ones written, symbolic links as links. Only names beneath the folder are
// touched, through real directories of it: a name that would leave it is refused before any
// change, and no link is followed. Empty, or why it failed.
std::string write_back(const std::string& folder, const FolderTree& original, const FolderTree& result);
