// The report in its first, straightforward form: every source file walks the whole of the basic
// block words. Kept to check that output_data, which walks each file's own stretches, prints and
// writes exactly the same.
#pragma once

#include "report.h"

StepResult<Done> straightforward_output_data(const ReportInputs& inputs);
