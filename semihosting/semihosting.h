// ARM semihosting for the programs zelkmod runs: the calls newlib's librdimon makes (console and
// file I/O, time, the command line, exit), served deterministically so that every run of one
// invocation sees the same host, and confined to the --files folder.
//
// A call is SVC 0x123456 in ARM state, SVC 0xAB in Thumb state or BKPT 0xAB, with the operation
// in r0 and its parameter (mostly the address of a block of words) in r1; the result goes to r0.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "confined_files.h"
#include "emulator.h"

// Whether an SVC or BKPT with this immediate, in that state, is a semihosting call.
bool is_semihosting_call(bool bkpt, bool thumb, uint32_t immediate);

// Instructions count as ticks of this clock; clock() advances one centisecond every
// TICKS_PER_SECOND / 100 of them.
constexpr uint64_t TICKS_PER_SECOND = 100'000'000;

// What one run may write to each of standard output and error, and to files in all: a run that
// writes on gets ENOSPC rather than filling the host's memory or disk.
constexpr uint64_t MAX_WRITTEN_BYTES = 256u << 20;

// The program's memory as the calls reach it: each fails for bytes outside mapped memory.
struct GuestMemory {
  std::function<bool(uint32_t address, void* bytes, size_t size)> read;
  std::function<bool(uint32_t address, const void* bytes, size_t size)> write;
};

// Standard input, read whole when a run first reads it and given alike to every run.
struct KeptInput {
  FILE* source = nullptr;  // nothing: empty input
  bool read = false;
  std::string bytes;
};

// What every run of one invocation shares.
struct HostSettings {
  std::string files;           // the --files folder; empty: no host file can be opened
  uint64_t time = 0;           // what time() answers, in seconds since 1970
  std::string cmdline;         // what get_cmdline answers
  KeptInput* input = nullptr;  // standard input; nothing: empty
  FILE* out = nullptr;         // where a run that shows its output writes standard output
  FILE* err = nullptr;         // and standard error
  // The runtime's heap, when the ELF's symbols tell (zelk_heap, zelk_heap_size): its link
  // address and size; a size of 0 says it is not known.
  uint32_t heap_link_address = 0;
  uint32_t heap_size = 0;
};

// Reason codes of SYS_EXIT and SYS_EXIT_EXTENDED.
constexpr uint32_t STOPPED_RUNTIME_ERROR = 0x20023;
constexpr uint32_t STOPPED_APPLICATION_EXIT = 0x20026;

struct OpenHandle {
  enum class Kind { closed, input, output, error, features, file } kind = Kind::closed;
  int fd = -1;            // a file's host descriptor
  uint32_t position = 0;  // in the features file
};

// One run's side of the host: its output, its handles, its copy of the files folder.
struct SemihostingSession {
  const HostSettings* host = nullptr;
  bool show_output = false;  // output goes to host->out and host->err as it comes
  std::string out;           // everything written to standard output
  std::string err;           // and to standard error
  std::vector<OpenHandle> handles;  // handle h is handles[h - 1]
  size_t input_position = 0;
  uint32_t error_number = 0;  // of the last call that failed, as newlib numbers them
  ScratchFolder files;        // the run's copy of host->files
  uint32_t heap_base = 0, heap_limit = 0;  // 0: not known
  uint32_t stack_base = 0, stack_limit = 0;
  uint64_t written_to_files = 0;
  uint64_t write_limit = MAX_WRITTEN_BYTES;
  ProgramEnd end;
  std::string refusal;  // why a call was refused, making it a fault
};

// A session for one run; files.error says when the copy of the files folder failed.
SemihostingSession open_session(const HostSettings& host, bool show_output);

// Closes the session's host files and reads what the run left in its copy of the folder.
FolderRead close_session(SemihostingSession& session);

struct SemihostingReply {
  ServiceAction action = ServiceAction::resume;
  uint32_t r0 = 0;  // the result, when the program resumes
};

// Serves one call: operation and parameter as r0 and r1 held them.
SemihostingReply semihosting_call(SemihostingSession& session, const GuestMemory& memory, uint32_t operation,
                                  uint32_t parameter, uint64_t instructions_since_entry);

// The emulator's service handler: semihosting calls are served, any other SVC or BKPT is refused
// with the reason in session.refusal.
ServiceAction serve_semihosting(SemihostingSession& session, const RunCpu& cpu, const ServiceCall& call);

// "exit(3)", "abort()", "a stop through semihosting with reason 0x20020".
std::string program_end_text(const ProgramEnd& end);
