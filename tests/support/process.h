// Running the tools as a user would, in a directory of their own, and looking at what they wrote.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct ProcessResult {
  int exit_status = -1;  // the exit status, or 128 + the signal that ended the process
  std::string out;
  std::string err;
  long peak_memory_kb = 0;  // the process's largest resident set
};

// Runs argv[0] (a path, or a name looked up in PATH) with the arguments in cwd, standard input
// closed, and extra environment variables added to the current ones.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& cwd,
                          const std::vector<std::pair<std::string, std::string>>& extra_env = {});

// A fresh directory under the system's temporary directory, removed with everything in it when
// the value goes out of scope.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return path + "/" + name; }
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
void make_executable(const std::string& path);
// The names of the entries of a directory, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string& path);
