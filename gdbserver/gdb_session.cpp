#include "gdb_session.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formatted.h"
#include "gdb_packets.h"
#include "gdb_socket.h"
#include "little_endian.h"

namespace {

// A running module looks for gdb's Ctrl-C once in this many instructions: a poll costs about a
// microsecond, and at the rate of a run under gdb this is under a millisecond apart.
constexpr uint32_t POLL_EVERY = 1u << 15;

// gdb asks for this symbol to learn where the module's data begins; its code lies below.
constexpr std::string_view DATA_START_SYMBOL = "__data_start";

constexpr std::array<int, CORE_REGISTERS> UNICORN_REGISTERS = {
    UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC,  UC_ARM_REG_CPSR};
constexpr size_t PC_INDEX = 15;
constexpr size_t CPSR_INDEX = 16;

enum class HookStop { none, breakpoint, step, watchpoint, interrupt, client_gone };

struct Watch {
  uint32_t address;
  uint32_t length;
};

// Bytes a store overwrote, to put back.
struct Overwritten {
  uint32_t address;
  uint32_t size;
  uint64_t bytes;
};

// What gdb's observer of the run sees at each instruction and store. Kept behind a pointer, since
// the observer's functions hold its address.
struct HookState {
  std::vector<uint32_t> breakpoints;
  std::vector<Watch> watches;
  bool step = false;
  bool first = true;  // the instruction a resume starts at runs whatever stops there
  uint64_t started = 0;  // instructions whose hook ran in this stretch
  HookStop stop = HookStop::none;
  uint32_t stop_pc = 0;
  uint32_t watch_address = 0;
  // After a stop is asked for, the rest of a Thumb-2 IT block still runs: Unicorn does not stop
  // inside one. Its instructions are counted here.
  uint64_t after_stop = 0;
  // Polling the client for Ctrl-C while the module runs.
  int client = -1;
  uint32_t countdown = POLL_EVERY;
  std::string received;
  // The registers before the current instruction's first store and the bytes its stores
  // overwrote: a write that hits a watchpoint is undone, so that gdb sees the stop before the
  // writing instruction, as it expects of ARM watchpoints.
  bool stored = false;
  uint32_t current_pc = 0;
  std::array<uint32_t, CORE_REGISTERS> registers{};
  std::vector<Overwritten> overwritten;
};

void ask_stop(const RunCpu& cpu, HookState& hooks, HookStop why, uint32_t pc) {
  hooks.stop = why;
  hooks.stop_pc = pc;
  pause_run(cpu);
}

// Whether Ctrl-C came; the other bytes the client sent meanwhile are kept for the session.
void look_for_interrupt(const RunCpu& cpu, HookState& hooks, uint32_t pc) {
  pollfd wait{hooks.client, POLLIN, 0};
  if (poll(&wait, 1, 0) <= 0) return;
  char buffer[256];
  ssize_t got = recv(hooks.client, buffer, sizeof buffer, MSG_DONTWAIT);
  if (got == 0) ask_stop(cpu, hooks, HookStop::client_gone, pc);
  if (got <= 0) return;
  hooks.received.append(buffer, static_cast<size_t>(got));
  if (hooks.received.find('\x03') != std::string::npos) ask_stop(cpu, hooks, HookStop::interrupt, pc);
}

void on_instruction(HookState& hooks, const RunCpu& cpu, uint32_t pc) {
  ++hooks.started;
  if (hooks.stop != HookStop::none) {
    ++hooks.after_stop;
    return;
  }
  hooks.stored = false;
  hooks.overwritten.clear();
  hooks.current_pc = pc;
  if (hooks.first) {
    hooks.first = false;
  } else if (hooks.step) {
    return ask_stop(cpu, hooks, HookStop::step, pc);
  } else if (std::find(hooks.breakpoints.begin(), hooks.breakpoints.end(), pc) != hooks.breakpoints.end()) {
    return ask_stop(cpu, hooks, HookStop::breakpoint, pc);
  }
  if (hooks.client >= 0 && --hooks.countdown == 0) {
    hooks.countdown = POLL_EVERY;
    look_for_interrupt(cpu, hooks, pc);
  }
}

void on_write(HookState& hooks, const RunCpu& cpu, const MemoryAccess& access) {
  const uint32_t address = access.address;
  const uint32_t size = access.size;
  if (hooks.stop != HookStop::none && hooks.stop != HookStop::watchpoint) return;
  if (!hooks.stored) {
    // The core writes a store's registers back after its stores, so these are the ones before it.
    hooks.stored = true;
    for (size_t i = 0; i < CORE_REGISTERS; ++i) hooks.registers[i] = cpu_register(cpu, UNICORN_REGISTERS[i]);
    hooks.registers[PC_INDEX] = hooks.current_pc;
  }
  Overwritten old{address, std::min<uint32_t>(size, 8), 0};
  if (cpu_read(cpu, address, &old.bytes, old.size)) hooks.overwritten.push_back(old);
  if (hooks.stop != HookStop::none) return;
  const uint64_t end = address + uint64_t(size);
  for (const Watch& watch : hooks.watches)
    if (address < uint64_t(watch.address) + watch.length && end > watch.address) {
      hooks.watch_address = std::max(address, watch.address);
      ask_stop(cpu, hooks, HookStop::watchpoint, hooks.current_pc);
      break;
    }
}

// Why the module stands still, as the stop reply says it.
struct Stop {
  int signal = GDB_SIGTRAP;
  std::optional<uint32_t> watch_address;
  bool final = false;  // a fault or the instruction limit: the run cannot go on
  bool exited = false;
  uint32_t r0 = 0;  // the exit status, when exited
  int killed = 0;   // the program ended itself with abort(): killed by this signal
};

struct Session {
  PreparedRun& run;
  Emulator& emulator;
  const GdbTarget& target;
  const RunReport& report;
  FILE* out;
  SocketHandle client;
  std::unique_ptr<HookState> hooks;
  bool write_hooked = false;
  std::string input;
  std::string last_reply;
  uint64_t executed = 0;
  Stop stop;
  // gdb's writes into [load address, code_end) are refused.
  uint32_t code_end = 0;
};

uint32_t current_pc(Session& session) { return read_register(session.emulator, UC_ARM_REG_PC); }

bool in_thumb(Session& session) { return in_thumb_state(session.emulator); }

// Unicorn takes bit 0 of a pc written as the Thumb state; gdb keeps the state in cpsr.
void write_pc(Session& session, uint32_t pc) {
  write_register(session.emulator, UC_ARM_REG_PC, (pc & ~1u) | (in_thumb(session) ? 1 : 0));
}

uint32_t core_register(Session& session, size_t index) {
  return read_register(session.emulator, UNICORN_REGISTERS[index]);
}

void set_core_register(Session& session, size_t index, uint32_t value) {
  if (index == PC_INDEX) write_pc(session, value);
  else write_register(session.emulator, UNICORN_REGISTERS[index], value);
}

int fault_signal(const RunOutcome& outcome) {
  if (outcome.fault == FaultKind::undefined_instruction) return GDB_SIGILL;
  if (outcome.fault == FaultKind::exception && outcome.exception_number == 7) return GDB_SIGTRAP;
  return GDB_SIGSEGV;
}

StepResult<ProgramRun> run_so_far(Session& session, const RunOutcome& outcome) {
  RunOutcome whole = outcome;
  whole.instructions = session.executed;
  return {account_so_far(session.run, whole), ""};
}

// Puts back what the instruction that hit a watchpoint wrote and its registers.
void undo_store(Session& session) {
  HookState& hooks = *session.hooks;
  for (auto old = hooks.overwritten.rbegin(); old != hooks.overwritten.rend(); ++old)
    write_memory(session.emulator, old->address, &old->bytes, old->size);
  write_register(session.emulator, UC_ARM_REG_CPSR, hooks.registers[CPSR_INDEX]);
  for (size_t i = 0; i < CORE_REGISTERS; ++i)
    if (i != CPSR_INDEX) set_core_register(session, i, hooks.registers[i]);
}

// Runs from the current pc until a hook, a fault, the end or the instruction limit stops it.
Stop resume(Session& session, bool step) {
  HookState& hooks = *session.hooks;
  hooks.step = step;
  hooks.first = true;
  hooks.started = 0;
  hooks.after_stop = 0;
  hooks.stop = HookStop::none;
  hooks.stored = false;
  const uint64_t limit = session.target.call.max_instructions;
  const uint64_t budget = session.executed < limit ? limit - session.executed : 0;
  const uint32_t start = current_pc(session) | (in_thumb(session) ? 1 : 0);
  RunOutcome outcome = budget > 0 ? go_on(session.run, start, budget) : RunOutcome{};
  if (budget == 0) {
    outcome.stop = StopKind::instruction_limit;
    outcome.pc = start & ~1u;
  }

  Stop stop;
  if (outcome.stop == StopKind::paused) {
    const uint32_t pc = current_pc(session);
    session.executed += hooks.started - (pc == hooks.stop_pc && hooks.after_stop == 0 ? 1 : 0);
    if (hooks.stop == HookStop::watchpoint) {
      stop.watch_address = hooks.watch_address;
      if (hooks.after_stop == 0 && pc != hooks.stop_pc) {
        undo_store(session);
        --session.executed;
      }
    }
    stop.signal = hooks.stop == HookStop::interrupt ? GDB_SIGINT : GDB_SIGTRAP;
    if (hooks.stop == HookStop::client_gone) stop.signal = -1;
    return stop;
  }
  session.executed += outcome.instructions;
  if (outcome.stop == StopKind::reached) {
    stop.exited = true;
    stop.r0 = read_register(session.emulator, UC_ARM_REG_R0);
  } else if (outcome.stop == StopKind::ended) {
    // The program ended itself, through semihosting or the runtime's trap: exit(N) as gdb's
    // "exited with code N", abort() as killed by SIGABRT.
    const ProgramEnd end = outcome.end;
    stop.exited = end.kind != EndKind::abort;
    stop.killed = end.kind == EndKind::abort ? GDB_SIGABRT : 0;
    stop.r0 = end.value;
  } else {
    // A fault, the instruction limit or a core that waits for an interrupt: as a run without
    // gdb says it, now, while gdb shows where. Nothing runs past it.
    stop.final = true;
    stop.signal = outcome.stop == StopKind::fault ? fault_signal(outcome)
                  : outcome.stop == StopKind::instruction_limit ? GDB_SIGXCPU
                                                                : GDB_SIGTRAP;
    if (outcome.stop == StopKind::fault) write_pc(session, outcome.pc);
  }
  // gdb's breakpoints never write a BKPT, so the program's own BKPT 0xAB always reaches the
  // semihosting service.
  session.report(run_so_far(session, outcome));
  return stop;
}

std::string stop_reply(const Stop& stop) {
  if (stop.killed) return killed_reply(stop.killed);
  return stop.exited ? exited_reply(stop.r0 & 0xff) : stopped_reply(stop.signal, stop.watch_address);
}

std::string read_registers(Session& session) {
  std::string reply;
  for (size_t i = 0; i < CORE_REGISTERS; ++i) reply += hex_word(core_register(session, i));
  return reply;
}

void write_registers(Session& session, const std::string& bytes) {
  // cpsr first: it holds the state that pc is written in.
  auto word = [&](size_t i) { return load_le32(bytes.data() + i * 4); };
  write_register(session.emulator, UC_ARM_REG_CPSR, word(CPSR_INDEX));
  for (size_t i = 0; i < CPSR_INDEX; ++i) set_core_register(session, i, word(i));
}

// Reads up to the first page that is not mapped; nothing outside the emulated memory is touched.
std::string read_memory_reply(Session& session, uint32_t address, uint32_t length) {
  std::string bytes;
  uint64_t at = address;
  const uint64_t end = uint64_t(address) + length;
  while (at < end) {
    uint64_t piece = std::min<uint64_t>(end, (at | (EMULATOR_PAGE - 1)) + 1) - at;
    std::string chunk(piece, '\0');
    if (!read_memory(session.emulator, static_cast<uint32_t>(at), chunk.data(), piece)) break;
    bytes += chunk;
    at += piece;
  }
  if (bytes.empty() && length > 0) return "E14";
  return hex_bytes(bytes);
}

std::string write_memory_reply(Session& session, uint32_t address, const std::string& bytes) {
  const uint32_t code = session.target.load_address;
  if (!bytes.empty() && address < session.code_end && uint64_t(address) + bytes.size() > code) {
    std::fprintf(session.out,
                 "gdb's write of %zu bytes at %s refused: the module's code lies at %s-%s and is not "
                 "written by gdb (breakpoints need no writes)\n",
                 bytes.size(), hex32(address).c_str(), hex32(code).c_str(), hex32(session.code_end).c_str());
    std::fflush(session.out);
    return "E0d";
  }
  return host_write(session.emulator, address, bytes.data(), bytes.size()) ? "OK" : "E0e";
}

// The run's own observers and gdb's: every instruction, and the stores while a watchpoint is set.
StepResult<Done> observe_for_gdb(Session& session, bool stores) {
  std::vector<RunObserver> observers = session.run.settings.observers;
  HookState* hooks = session.hooks.get();
  RunObserver gdb;
  gdb.code = [hooks](const RunCpu& cpu, uint32_t pc) { on_instruction(*hooks, cpu, pc); };
  gdb.every_instruction = true;
  if (stores) gdb.store = [hooks](const RunCpu& cpu, const MemoryAccess& access) { on_write(*hooks, cpu, access); };
  observers.push_back(std::move(gdb));
  return set_observers(session.emulator, std::move(observers));
}

void set_write_hook(Session& session) {
  bool wanted = !session.hooks->watches.empty();
  if (wanted == session.write_hooked) return;
  session.write_hooked = !failed(observe_for_gdb(session, wanted)) && wanted;
}

std::string points_reply(Session& session, const GdbCommand& command) {
  HookState& hooks = *session.hooks;
  switch (command.kind) {
    case GdbCommandKind::insert_breakpoint:
      if (std::find(hooks.breakpoints.begin(), hooks.breakpoints.end(), command.address) == hooks.breakpoints.end())
        hooks.breakpoints.push_back(command.address);
      return "OK";
    case GdbCommandKind::remove_breakpoint:
      std::erase(hooks.breakpoints, command.address);
      return "OK";
    case GdbCommandKind::insert_watchpoint:
      hooks.watches.push_back({command.address, command.length});
      set_write_hook(session);
      return session.write_hooked ? "OK" : "E01";
    case GdbCommandKind::remove_watchpoint: {
      auto same = [&](const Watch& w) { return w.address == command.address && w.length == command.length; };
      auto found = std::find_if(hooks.watches.begin(), hooks.watches.end(), same);
      if (found != hooks.watches.end()) hooks.watches.erase(found);
      set_write_hook(session);
      return "OK";
    }
    default: return "";
  }
}

enum class SessionEnd { none, exited, final, killed, detached, client_gone, bad_packet };

bool send_reply(Session& session, std::string_view payload) {
  session.last_reply = frame_packet(payload);
  return send_all(session.client, session.last_reply);
}

// Carries out one command; replies unless the command ends the session without one.
SessionEnd handle(Session& session, const GdbCommand& command) {
  auto reply = [&](std::string_view payload) {
    return send_reply(session, payload) ? SessionEnd::none : SessionEnd::client_gone;
  };
  switch (command.kind) {
    case GdbCommandKind::unsupported: return reply("");
    case GdbCommandKind::malformed: return reply("E01");
    case GdbCommandKind::query_supported:
      return reply(formatted("PacketSize=%zx;qXfer:features:read+", GDB_PACKET_LIMIT));
    case GdbCommandKind::stop_reason: return reply(stop_reply(session.stop));
    case GdbCommandKind::read_registers: return reply(read_registers(session));
    case GdbCommandKind::write_registers:
      write_registers(session, command.data);
      return reply("OK");
    case GdbCommandKind::read_register: {
      std::optional<size_t> index = core_register_index(command.number);
      return reply(index ? hex_word(core_register(session, *index)) : "E00");
    }
    case GdbCommandKind::write_register: {
      std::optional<size_t> index = core_register_index(command.number);
      if (index) set_core_register(session, *index, command.value);
      return reply(index ? "OK" : "E00");
    }
    case GdbCommandKind::read_memory: return reply(read_memory_reply(session, command.address, command.length));
    case GdbCommandKind::write_memory: return reply(write_memory_reply(session, command.address, command.data));
    case GdbCommandKind::resume: {
      if (session.stop.final) {
        reply(killed_reply(session.stop.signal));
        return SessionEnd::final;
      }
      if (command.has_address) write_pc(session, command.address);
      session.stop = resume(session, command.step);
      if (session.stop.signal < 0) return SessionEnd::client_gone;
      SessionEnd end = reply(stop_reply(session.stop));
      if (end != SessionEnd::none) return end;
      return session.stop.killed ? SessionEnd::final : session.stop.exited ? SessionEnd::exited : SessionEnd::none;
    }
    case GdbCommandKind::vcont_query: return reply("vCont;c;C;s;S");
    case GdbCommandKind::insert_breakpoint:
    case GdbCommandKind::remove_breakpoint:
    case GdbCommandKind::insert_watchpoint:
    case GdbCommandKind::remove_watchpoint: return reply(points_reply(session, command));
    case GdbCommandKind::kill: return SessionEnd::killed;
    case GdbCommandKind::detach:
      reply("OK");
      return SessionEnd::detached;
    case GdbCommandKind::read_features:
      if (command.data != "target.xml") return reply("E00");
      return reply(xfer_reply(target_description(), command.address, command.length));
    case GdbCommandKind::offsets: {
      std::string offset = formatted("%" PRIx32, session.target.load_address + MODULE_HEADER_SIZE);
      return reply("Text=" + offset + ";Data=" + offset + ";Bss=" + offset);
    }
    case GdbCommandKind::set_thread: return reply("OK");
    case GdbCommandKind::symbols_ready: return reply("qSymbol:" + hex_bytes(DATA_START_SYMBOL));
    case GdbCommandKind::symbol_value:
      // The module's data starts there: its code, and the prologue, lie below.
      if (command.data == DATA_START_SYMBOL && command.has_address && command.value > session.target.load_address &&
          command.value <= session.code_end)
        session.code_end = command.value;
      return reply("OK");
  }
  return reply("");
}

// The next frame from the client, waiting for one as long as it takes.
std::optional<Frame> receive_frame(Session& session) {
  for (;;) {
    Frame frame = next_frame(session.input);
    if (frame.kind != FrameKind::incomplete) {
      session.input.erase(0, frame.consumed);
      return frame;
    }
    if (!receive_some(session.client, session.input, -1)) return std::nullopt;
  }
}

SessionEnd serve(Session& session) {
  int bad_checksums = 0;
  for (;;) {
    if (!session.hooks->received.empty()) {
      session.input = session.hooks->received + session.input;
      session.hooks->received.clear();
    }
    std::optional<Frame> frame = receive_frame(session);
    if (!frame) return SessionEnd::client_gone;
    switch (frame->kind) {
      case FrameKind::ack:
      case FrameKind::interrupt:  // the module stands still already
      case FrameKind::skipped:
      case FrameKind::incomplete: continue;
      case FrameKind::nack:
        if (!send_all(session.client, session.last_reply)) return SessionEnd::client_gone;
        continue;
      case FrameKind::garbage: return SessionEnd::bad_packet;
      case FrameKind::bad_checksum:
        // A damaged packet is asked for again, a few times.
        if (++bad_checksums > 3) return SessionEnd::bad_packet;
        if (!send_all(session.client, "-")) return SessionEnd::client_gone;
        continue;
      case FrameKind::packet: break;
    }
    bad_checksums = 0;
    if (!send_all(session.client, "+")) return SessionEnd::client_gone;
    SessionEnd end = handle(session, parse_command(frame->payload));
    if (end != SessionEnd::none) return end;
  }
}

// After gdb detached: the run goes on to its end as a run without gdb would.
GdbRunEnd finish_detached(Session& session) {
  if (session.stop.final) return GdbRunEnd::trouble;
  HookState& hooks = *session.hooks;
  hooks.breakpoints.clear();
  hooks.watches.clear();
  hooks.client = -1;
  set_write_hook(session);
  Stop stop = resume(session, false);
  return stop.exited ? GdbRunEnd::fine : GdbRunEnd::trouble;
}

}  // namespace

StepResult<PreparedRun> prepare_gdb_run(const GdbTarget& target) {
  return prepare_module_run(target.module, target.load_address, target.below, target.call);
}

GdbRunEnd serve_gdb_client(PreparedRun& run, const GdbTarget& target, SocketHandle client, const RunReport& report,
                           FILE* out, FILE* err) {
  Session session{run, run.emulator, target, report, out, std::move(client), std::make_unique<HookState>(),
                  false, "", "", 0, Stop{}, 0};
  // Until gdb says where the data starts: everything the file holds below .bss.
  session.code_end = static_cast<uint32_t>(
      std::min(uint64_t(target.load_address) + MODULE_HEADER_SIZE + target.module.header.reloc_table_start,
               uint64_t(target.load_address) + target.module.bytes.size()));
  session.hooks->client = session.client.fd;
  if (failed(observe_for_gdb(session, false))) {
    std::fprintf(err, "zelkmod: cannot watch the run's instructions for gdb\n");
    return GdbRunEnd::trouble;
  }

  const std::string at = formatted("load %s: ", hex32(target.load_address).c_str());
  switch (serve(session)) {
    case SessionEnd::none:
    case SessionEnd::exited: return GdbRunEnd::fine;
    case SessionEnd::final: return GdbRunEnd::trouble;
    case SessionEnd::detached: return finish_detached(session);
    case SessionEnd::killed:
      if (session.stop.final) return GdbRunEnd::trouble;  // the fault's account stands
      std::fprintf(out, "%skilled by gdb at pc %s, after %" PRIu64 " instructions\n", at.c_str(),
                   hex32(current_pc(session)).c_str(), session.executed);
      return GdbRunEnd::trouble;
    case SessionEnd::client_gone:
      if (session.stop.final) return GdbRunEnd::trouble;
      std::fprintf(err, "zelkmod: the connection to gdb ended; the run stops at pc %s, after %" PRIu64
                   " instructions\n", hex32(current_pc(session)).c_str(), session.executed);
      return GdbRunEnd::trouble;
    case SessionEnd::bad_packet:
      std::fprintf(err, "zelkmod: gdb sent bytes that are no packet of its protocol; the session ends at pc %s, "
                   "after %" PRIu64 " instructions\n", hex32(current_pc(session)).c_str(), session.executed);
      return GdbRunEnd::trouble;
  }
  return GdbRunEnd::trouble;
}

GdbRunEnd run_under_gdb(const GdbTarget& target, uint16_t port, const RunReport& report, FILE* out, FILE* err) {
  StepResult<PreparedRun> run = prepare_gdb_run(target);
  if (failed(run)) {
    report(fault_of<ProgramRun>(run));
    return GdbRunEnd::trouble;
  }
  StepResult<Listener> listener = listen_on_loopback(port);
  if (failed(listener)) {
    std::fprintf(err, "zelkmod: %s\n", listener.fault.c_str());
    return GdbRunEnd::trouble;
  }
  std::fprintf(out, "waiting for gdb on 127.0.0.1:%u\n", unsigned(listener.value.port));
  std::fflush(out);
  StepResult<SocketHandle> client = accept_client(listener.value);
  if (failed(client)) {
    std::fprintf(err, "zelkmod: %s\n", client.fault.c_str());
    return GdbRunEnd::trouble;
  }
  return serve_gdb_client(run.value, target, std::move(client.value), report, out, err);
}
