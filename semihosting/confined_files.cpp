/*
 * Reads a folder into a tree of entries named by their relative paths, copies it into a temporary
 * scratch folder whose owner deletes it on destruction, and does file operations on that copy only
 * beneath a directory descriptor, through openat2 with RESOLVE_BENEATH. After runs,
 * tree_difference compares two trees, and write_back turns an original tree into a result tree
 * inside the real folder: first removals, deepest first, then writes in ascending name order. The
 * *_beneath functions return 0 or a negative errno value; the others return a message, where an
 * empty string means success.
 */
#include "confined_files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The ok flag reflects only a stream error (badbit); the bytes read so far are returned either
// way.
std::string read_whole(const fs::path& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ok = !in.bad();
  return bytes;
}

// openat2 with RESOLVE_BENEATH: the kernel refuses absolute names, ".." past the root and
// symbolic links that lead out of it, all with EXDEV.
int open_resolved_beneath(int root, const std::string& name, int flags, uint64_t resolve = 0) {
  // Zero-initialised, so any field not set here is zero.
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  // openat2 fails with EINVAL when mode is nonzero without O_CREAT, so mode is set only when
  // creating.
  how.mode = (flags & O_CREAT) ? 0644 : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | resolve;
  long fd = syscall(SYS_openat2, root, name.c_str(), &how, sizeof how);
  if (fd >= 0) return static_cast<int>(fd);
  // Errors come back negated, e.g. a missing name gives -ENOENT; an escape (EXDEV) is reported as
  // -EACCES.
  return errno == EXDEV ? -EACCES : -errno;
}

// The directory of a name, opened beneath root, and the name's last part: that part holds no
// slash, so removing or renaming it cannot leave the directory.
struct Parent {
  // The fd is -1 until the directory opens, and error holds a positive errno; when error is 0, the
  // caller must close fd.
  int fd = -1;
  std::string base;
  int error = 0;
};

Parent open_parent(int root, const std::string& name, uint64_t resolve = 0) {
  Parent parent;
  if (!name.empty() && name[0] == '/') {
    parent.error = EACCES;
    return parent;
  }
  size_t slash = name.rfind('/');
  // "a/b/c" gives directory "a/b/" and base "c"; "c" gives "." and "c"; "a/" gives an empty base
  // (ENOENT); "a/.." gives EACCES.
  std::string directory = slash == std::string::npos ? "." : name.substr(0, slash + 1);
  parent.base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (parent.base.empty() || parent.base == "." || parent.base == "..") {
    parent.error = parent.base.empty() ? ENOENT : EACCES;
    return parent;
  }
  // The O_PATH descriptor serves only as the dirfd of the *at calls; the caller's resolve flags,
  // such as RESOLVE_NO_SYMLINKS, apply to the directory part.
  int fd = open_resolved_beneath(root, directory, O_PATH | O_DIRECTORY, resolve);
  if (fd < 0) parent.error = -fd;
  else parent.fd = fd;
  return parent;
}

}  // namespace

FolderRead read_folder(const std::string& folder) {
  FolderRead read;
  std::error_code ec;
  // With directory_options::none, the walk does not descend through symbolic links to directories.
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
  // An entry is named by the walk's own path within the folder, never by what a symbolic link on
  // the way resolves to: the directories the walk is in, then the entry's own name.
  std::vector<std::string> within;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    // Trims the stack to the entry's depth: entering "a/b" at depth 1 keeps "a" and pushes "b",
    // giving "a/b".
    within.resize(static_cast<size_t>(it.depth()));
    within.push_back(path.filename().string());
    std::string name;
    for (const std::string& part : within) name += (name.empty() ? "" : "/") + part;
    FolderEntry entry;
    // symlink_status does not follow a link, so a link is recorded as a link, with its target text
    // as bytes.
    fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_symlink(status)) {
      entry.kind = FolderEntry::Kind::link;
      entry.bytes = fs::read_symlink(path, ec).string();
    } else if (fs::is_directory(status)) {
      entry.kind = FolderEntry::Kind::directory;
    } else if (fs::is_regular_file(status)) {
      bool ok = true;
      // entry.kind keeps its default for a regular file, and its bytes are the whole contents.
      entry.bytes = read_whole(path, ok);
      if (!ok) ec = std::make_error_code(std::errc::io_error);
    } else {
      entry.kind = FolderEntry::Kind::other;
    }
    if (ec) break;
    read.tree.emplace(name, std::move(entry));
  }
  // The walk stops at the first error; the entries read before it stay in the tree.
  if (ec) read.error = "cannot read the folder \"" + folder + "\": " + ec.message();
  return read;
}

ScratchFolder::ScratchFolder(ScratchFolder&& other) noexcept
    : path(std::move(other.path)), root(other.root), error(std::move(other.error)) {
  // The moved-from object gives up path and root, so its destructor neither closes nor deletes
  // anything.
  other.path.clear();
  other.root = -1;
}

ScratchFolder& ScratchFolder::operator=(ScratchFolder&& other) noexcept {
  // What this held goes with other.
  std::swap(path, other.path);
  std::swap(root, other.root);
  std::swap(error, other.error);
  return *this;
}

ScratchFolder::~ScratchFolder() {
  if (root >= 0) close(root);
  std::error_code ec;
  // Deletes the whole scratch copy; errors are ignored.
  if (!path.empty()) fs::remove_all(path, ec);
}

ScratchFolder copy_folder(const std::string& folder) {
  ScratchFolder scratch;
  std::error_code ec;
  // mkdtemp replaces the XXXXXX in place, so pattern becomes the folder's path.
  std::string pattern = (fs::temp_directory_path(ec) / "zelkmod-files-XXXXXX").string();
  if (ec || !mkdtemp(pattern.data())) {
    scratch.error = "cannot make a scratch folder for the run's copy of \"" + folder + "\"";
    return scratch;
  }
  // Set before the copy, so a partial copy is still deleted by the destructor.
  scratch.path = pattern;
  // copy_symlinks copies links as links, not what they point at.
  fs::copy(folder, scratch.path, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (!ec) scratch.root = open(scratch.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (ec || scratch.root < 0)
    scratch.error = "cannot copy the folder \"" + folder + "\" for a run" + (ec ? ": " + ec.message() : "");
  return scratch;
}

// Rejects absolute names here, before the kernel's own beneath checks.
int open_beneath(int root, const std::string& name, int flags) {
  if (!name.empty() && name[0] == '/') return -EACCES;
  return open_resolved_beneath(root, name, flags);
}

int remove_beneath(int root, const std::string& name) {
  Parent parent = open_parent(root, name);
  if (parent.error) return -parent.error;
  // With flags 0, unlinkat fails on a directory, so only non-directories are removed.
  int result = unlinkat(parent.fd, parent.base.c_str(), 0) == 0 ? 0 : -errno;
  close(parent.fd);
  return result;
}

int rename_beneath(int root, const std::string& from, const std::string& to) {
  Parent source = open_parent(root, from);
  if (source.error) return -source.error;
  Parent target = open_parent(root, to);
  if (target.error) {
    // The source directory opened first is closed on every path.
    close(source.fd);
    return -target.error;
  }
  int result = renameat(source.fd, source.base.c_str(), target.fd, target.base.c_str()) == 0 ? 0 : -errno;
  close(source.fd);
  close(target.fd);
  return result;
}

// A merge walk that relies on both trees iterating in ascending name order; it reports the first
// differing name. With first {a, c} and other {a, b}, b sorts before c, so b is reported as new.
std::string tree_difference(const FolderTree& first, const FolderTree& other) {
  auto a = first.begin(), b = other.begin();
  while (a != first.end() || b != other.end()) {
    if (b == other.end() || (a != first.end() && a->first < b->first))
      return "\"" + a->first + "\" is missing, which the first run left";
    if (a == first.end() || b->first < a->first) return "\"" + b->first + "\" is there, which the first run did not leave";
    if (!(a->second == b->second)) return "\"" + a->first + "\" differs from the first run's";
    ++a;
    ++b;
  }
  return "";
}

namespace {

// A name of the folder's tree that stays beneath it: relative, with no empty, "." or ".." part.
bool stays_beneath(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  size_t start = 0;
  // Runs while start <= size, so a trailing slash yields an empty last part: "a/" is rejected.
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    std::string_view part(name.data() + start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = slash + 1;
  }
  return true;
}

// Removes one entry of the folder, a directory only when it is empty; what is already gone is
// no fault. Links are removed themselves, never what they point at.
int remove_entry(int root, const std::string& name, FolderEntry::Kind kind) {
  // RESOLVE_NO_SYMLINKS forbids a link anywhere on the directory part.
  Parent parent = open_parent(root, name, RESOLVE_NO_SYMLINKS);
  if (parent.error) return -parent.error;
  int flags = kind == FolderEntry::Kind::directory ? AT_REMOVEDIR : 0;
  // An entry that is already gone counts as removed; a directory that is not empty fails with
  // ENOTEMPTY.
  int result = unlinkat(parent.fd, parent.base.c_str(), flags) == 0 || errno == ENOENT ? 0 : -errno;
  close(parent.fd);
  return result;
}

int write_entry(int root, const std::string& name, const FolderEntry& entry) {
  if (entry.kind == FolderEntry::Kind::file) {
    // O_NOFOLLOW with RESOLVE_NO_SYMLINKS makes a link at the name fail instead of being written
    // through.
    int fd = open_resolved_beneath(root, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, RESOLVE_NO_SYMLINKS);
    if (fd < 0) return fd;
    size_t done = 0;
    int result = 0;
    // Loops over partial writes; EINTR retries.
    while (done < entry.bytes.size() && result == 0) {
      ssize_t wrote = write(fd, entry.bytes.data() + done, entry.bytes.size() - done);
      if (wrote < 0 && errno != EINTR) result = -errno;
      if (wrote > 0) done += static_cast<size_t>(wrote);
    }
    close(fd);
    return result;
  }
  // Other kinds are skipped and count as success.
  if (entry.kind != FolderEntry::Kind::directory && entry.kind != FolderEntry::Kind::link) return 0;
  Parent parent = open_parent(root, name, RESOLVE_NO_SYMLINKS);
  if (parent.error) return -parent.error;
  int result = 0;
  if (entry.kind == FolderEntry::Kind::directory) {
    // An existing directory is accepted.
    if (mkdirat(parent.fd, parent.base.c_str(), 0755) != 0 && errno != EEXIST) result = -errno;
  } else if (symlinkat(entry.bytes.c_str(), parent.fd, parent.base.c_str()) != 0) {
    result = -errno;
  }
  close(parent.fd);
  return result;
}

}  // namespace

// Changes made before a fault are not undone, and the message names the entry that failed.
std::string write_back(const std::string& folder, const FolderTree& original, const FolderTree& result) {
  // Every name is checked before anything changes: each one must stay beneath the folder.
  for (const FolderTree* tree : {&original, &result})
    for (const auto& entry : *tree)
      if (!stays_beneath(entry.first))
        return "cannot write the run's files back into \"" + folder + "\": the name \"" + entry.first +
               "\" would leave the folder";
  // An O_PATH descriptor, used only as the dirfd for the helpers.
  int root = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return "cannot write the run's files back into \"" + folder + "\": " + std::strerror(errno);
  std::string fault;
  // Deepest first, so that a directory is emptied before it goes.
  for (auto it = original.rbegin(); it != original.rend() && fault.empty(); ++it) {
    auto now = result.find(it->first);
    if (now != result.end() && now->second == it->second) continue;
    // A directory that stays a directory is kept, so its unchanged children survive.
    if (now != result.end() && now->second.kind == FolderEntry::Kind::directory &&
        it->second.kind == FolderEntry::Kind::directory)
      continue;
    if (int error = remove_entry(root, it->first, it->second.kind); error < 0)
      fault = "cannot remove \"" + it->first + "\" from \"" + folder + "\": " + std::strerror(-error);
  }
  // Ascending order creates a directory before its entries; changed entries were removed above, so
  // symlinkat and O_TRUNC start fresh.
  for (auto it = result.begin(); it != result.end() && fault.empty(); ++it) {
    auto before = original.find(it->first);
    if (before != original.end() && before->second == it->second) continue;
    if (int error = write_entry(root, it->first, it->second); error < 0)
      fault = "cannot write \"" + it->first + "\" into \"" + folder + "\": " + std::strerror(-error);
  }
  close(root);
  return fault;
}
