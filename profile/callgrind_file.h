// A profile in the callgrind format, as its public description gives it, which callgrind_annotate,
// KCachegrind and speedscope read: one event (Ir, the instructions executed), one position (the
// source line), file and function names compressed to a number after their first use, each
// function at each recursion level under a name of its own (f, f'2, ...), and the totals.
#pragma once

#include <string>

#include "profile.h"
#include "step_result.h"

// The name of a function at a recursion level, as the profile writes it.
std::string context_name(const Profile& profile, uint32_t context);

// The file's text. `command` goes on its cmd: line.
std::string callgrind_text(const Profile& profile, const std::string& command);

// Writes the text to path in one step: a file beside it, renamed over it.
StepResult<Done> write_text_file(const std::string& path, const std::string& text);
