#include "tarn_fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "run_end.h"

// The library's steps return their faults, and a failed allocation is the sanitizer's finding, so
// an early end of the run (with FATAL_STATUS or any other) is a finding too.
void exit_run(int) { __builtin_trap(); }

void quiet_reporter_output() {
  if (std::getenv("ZELK_FUZZ_VERBOSE")) return;
  if (FILE* null = std::fopen("/dev/null", "w")) {
    stdout = null;
    stderr = null;
  }
}

void enter_scratch_directory(int* argc, char*** argv) {
  // Kept for the whole run: the fuzzer reads its arguments after this returns.
  static std::vector<std::string> rewritten;
  static std::vector<char*> arguments;
  std::string here = std::filesystem::current_path().string() + "/";
  const std::string artifact_flag = "-artifact_prefix=";
  rewritten.reserve(static_cast<size_t>(*argc));
  for (int i = 0; i < *argc; ++i) {
    std::string argument = (*argv)[i];
    if (i > 0 && argument.starts_with(artifact_flag) && argument[artifact_flag.size()] != '/') {
      argument.insert(artifact_flag.size(), here);
    } else if (i > 0 && !argument.empty() && argument[0] != '-' && argument[0] != '/') {
      argument.insert(0, here);
    }
    rewritten.push_back(argument);
  }
  for (std::string& argument : rewritten) arguments.push_back(argument.data());
  arguments.push_back(nullptr);
  *argv = arguments.data();

  const char* temp = std::getenv("TMPDIR");
  std::string name = std::string(temp && *temp ? temp : "/tmp") + "/tarn_fuzz_XXXXXX";
  if (!mkdtemp(name.data()) || chdir(name.c_str()) != 0) std::abort();
}

bool write_whole_file(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}
