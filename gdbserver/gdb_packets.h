// gdb's remote serial protocol as bytes: taking packets out of what the client sent, reading a
// command out of a packet, and writing the replies. Pure functions over bytes; the session
// (gdb_session) acts on the commands and the socket (gdb_socket) carries the bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The longest packet taken from the client, and the size its replies are asked to keep to.
constexpr size_t GDB_PACKET_LIMIT = 0x4000;
constexpr size_t GDB_REPLY_LIMIT = 0x1000;

// What the front of the client's bytes holds.
enum class FrameKind {
  incomplete,  // the start of a packet, or nothing: more bytes are needed
  packet,      // $payload#xx with a right checksum
  bad_checksum,
  interrupt,   // 0x03, sent when the user presses Ctrl-C
  ack,         // +
  nack,        // -: the last reply is to be sent again
  skipped,     // bytes before a packet's $ that start none of those: the protocol ignores them
  garbage,     // a packet over the size limit
};

struct Frame {
  FrameKind kind = FrameKind::incomplete;
  std::string payload;  // of a packet
  size_t consumed = 0;  // bytes of the input the frame takes
};

Frame next_frame(std::string_view input);

// $payload#xx.
std::string frame_packet(std::string_view payload);

// Hexadecimal pairs, lower case, of each byte; and back (nothing on odd length or a non-digit).
std::string hex_bytes(std::string_view bytes);
std::optional<std::string> bytes_of_hex(std::string_view hex);

// A register's value as the target's little-endian bytes in hexadecimal, and back.
std::string hex_word(uint32_t value);
std::optional<uint32_t> word_of_hex(std::string_view hex);

// The registers the target description names, in the order of the g packet; gdb's number of
// each is CORE_REGISTER_NUMBERS (cpsr is 25, as in gdb's own description of the core).
constexpr size_t CORE_REGISTERS = 17;
constexpr std::array<uint32_t, CORE_REGISTERS> CORE_REGISTER_NUMBERS = {0, 1, 2,  3,  4,  5,  6,  7, 8,
                                                                        9, 10, 11, 12, 13, 14, 15, 25};
// The index into the g packet of gdb's register number, if the description has it.
std::optional<size_t> core_register_index(uint32_t number);

enum class GdbCommandKind {
  unsupported,  // answered with an empty packet
  malformed,    // a known command with arguments that do not parse: answered with an error
  query_supported,
  stop_reason,
  read_registers,
  write_registers,
  read_register,
  write_register,
  read_memory,
  write_memory,
  resume,  // c, s, and vCont's first action
  vcont_query,
  insert_breakpoint,
  remove_breakpoint,
  insert_watchpoint,
  remove_watchpoint,
  kill,
  detach,
  read_features,  // qXfer:features:read
  offsets,
  set_thread,
  symbols_ready,  // qSymbol::
  symbol_value,   // qSymbol:VALUE:NAME, or qSymbol::NAME when gdb does not know it
};

struct GdbCommand {
  GdbCommandKind kind = GdbCommandKind::unsupported;
  uint32_t address = 0;  // memory, breakpoint, watchpoint, offset into an annex; resume address
  uint32_t length = 0;   // memory, watchpoint and annex length; breakpoint kind
  uint32_t number = 0;   // register number
  uint32_t value = 0;    // register value; symbol value
  bool step = false;     // resume: one instruction
  bool has_address = false;  // resume at address; a known symbol value
  std::string data;      // bytes to write (decoded), register values (decoded), annex, symbol name
};

GdbCommand parse_command(std::string_view payload);

// The core ARM target description, with the state in cpsr's T bit.
std::string_view target_description();

// The reply to qXfer:features:read: the part of document at offset, at most length bytes, with
// 'm' when more follows and 'l' when it is the last; binary-escaped.
std::string xfer_reply(std::string_view document, uint32_t offset, uint32_t length);

// Stop replies: stopped by signal (with the address of the write that hit a watchpoint), exited
// with status, killed by signal. Signal numbers are gdb's own.
constexpr int GDB_SIGINT = 2;
constexpr int GDB_SIGILL = 4;
constexpr int GDB_SIGTRAP = 5;
constexpr int GDB_SIGABRT = 6;
constexpr int GDB_SIGSEGV = 11;
constexpr int GDB_SIGXCPU = 24;
std::string stopped_reply(int signal, std::optional<uint32_t> watch_address = std::nullopt);
std::string exited_reply(uint32_t status);
std::string killed_reply(int signal);
