// Writing a file in one step: the bytes go to a file beside it, which is then renamed over it, so
// that a reader never meets half a file and a failed write leaves what was there.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "step_result.h"

// write puts the bytes on the stream and says whether it could; the fault names the file that
// could not be written.
StepResult<Done> replace_file(const std::string& path, const std::function<bool(std::FILE*)>& write);
