// One input of tarn-lcov read, solved and walked as tarn does, each source file it names turned
// into a tracefile record.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tarn_result.h"
#include "source_records.h"

using InputRecords = std::vector<std::pair<std::string, SourceRecord>>;

// Every source file of the input, by absolute path; or the fault (tarn's message) of the step that
// refuses the input, nothing of which is then kept. A missing data file gives its two lines and
// counts of 0, as in tarn; a source file is never opened.
StepResult<InputRecords> read_input_records(const char* object_dir, const char* input_name,
                                               const std::string& cwd);
