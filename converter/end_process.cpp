/*
 * Ends the process through std::exit with the caller's status.
 */
#include <cstdlib>

#include "fail.h"

void end_process(int status) { std::exit(status); }
