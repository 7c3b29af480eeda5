/*
 * Writes the bytes to a temporary file named from the path and the process id. That file is
 * renamed over the path only when the write callback and the close both succeed; on any failure
 * the temporary is removed.
 */
#include "output_file.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

StepResult<Done> replace_file(const std::string& path, const std::function<bool(std::FILE*)>& write) {
  std::string temporary = path + ".tmp" + std::to_string(getpid());
  std::FILE* stream = std::fopen(temporary.c_str(), "wb");
  if (!stream) return fault<Done>("cannot write " + temporary + ": " + std::strerror(errno));
  bool written = write(stream);
  int saved = errno;
  bool closed = std::fclose(stream) == 0;
  if (!written || !closed) {
    // If the callback succeeded, the failure was the close, whose errno is still current;
    // otherwise the errno saved right after the callback is used.
    std::string message = "cannot write " + temporary + ": " + std::strerror(written ? errno : saved);
    std::remove(temporary.c_str());
    return fault<Done>(message);
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::string message = "cannot write " + path + ": " + std::strerror(errno);
    std::remove(temporary.c_str());
    return fault<Done>(message);
  }
  return {};
}
