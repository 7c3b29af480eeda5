/*
 * Ends the process by throwing ProcessEnded with its status.
 */
#include "ended_process.h"

#include "fail.h"

void end_process(int status) { throw ProcessEnded{status}; }
