#include <cstdlib>

#include "run_end.h"

// The one place the process is left early; std::exit flushes what was written to the streams.
void exit_run(int status) { std::exit(status); }
