// zelkmod run --gdb: one run of a module with gdb attached over its remote serial protocol.
// gdb stops the run before its first instruction, the prologue's, and at breakpoints, steps,
// watchpoints, Ctrl-C and faults; the run's end and its faults are reported as a run without gdb
// reports them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

#include "gdb_socket.h"
#include "module_file.h"
#include "program_run.h"
#include "step_result.h"

// The run gdb debugs.
struct GdbTarget {
  const ModuleFile& module;
  uint32_t load_address = 0;
  WordsBelow below;
  CallSettings call;
};

// Prints the account of a run that ended or faulted, as zelkmod run words it.
using RunReport = std::function<void(const StepResult<ProgramRun>&)>;

// How a session ended: the run returned or exited (under gdb, or after gdb detached), or not.
enum class GdbRunEnd { fine, trouble };

// Waits on 127.0.0.1:port (0: a free port, which is printed) for gdb, then serves it until the
// run ends, gdb kills it or detaches (the run then goes on to its end), or the connection ends.
GdbRunEnd run_under_gdb(const GdbTarget& target, uint16_t port, const RunReport& report, FILE* out, FILE* err);

// The parts of run_under_gdb, for driving a session over another connected socket (the fuzz
// target does): the run set up as every run is (the module placed, the call prepared, the host and
// the target's observers), and the session, which adds gdb's own observer.
StepResult<PreparedRun> prepare_gdb_run(const GdbTarget& target);
GdbRunEnd serve_gdb_client(PreparedRun& run, const GdbTarget& target, SocketHandle client, const RunReport& report,
                           FILE* out, FILE* err);
