/*
 * Turns the bytes of gdb's remote serial protocol into frames and commands, and builds the
 * replies, with no state between calls. The caller feeds next_frame the bytes received so far and
 * drops frame.consumed bytes after each frame. It passes a packet's payload to parse_command,
 * which dispatches on the first letter or prefix to one helper per command family. Each helper
 * either fills the GdbCommand fields that family uses or returns malformed or unsupported. The
 * reply builders (frame_packet, xfer_reply and the stop replies) share the same hex helpers and
 * digit table.
 */
#include "gdb_packets.h"


#include <algorithm>

#include "little_endian.h"

namespace {

// Indexed by a nibble, 0 to 15, so every hex digit this file writes is lower case.
constexpr char HEX_DIGITS[] = "0123456789abcdef";

// Accepts both cases, as gdb may send either; -1 tells each caller to reject the whole field.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The protocol's checksum is the byte sum modulo 256: "OK" gives 0x4f + 0x4b = 0x9a. The unsigned
// char cast makes bytes above 0x7f add their own value.
uint8_t checksum(std::string_view payload) {
  unsigned sum = 0;
  for (char c : payload) sum += static_cast<unsigned char>(c);
  return static_cast<uint8_t>(sum);
}

// A number in hexadecimal as gdb writes addresses and lengths: at least one digit, and no more
// than fit in 32 bits.
std::optional<uint32_t> hex_number(std::string_view text) {
  // An empty field fails, so "m,4" or "Z0,,2" is malformed.
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    int digit = digit_value(c);
    if (digit < 0) return std::nullopt;
    // The value is kept in 64 bits and checked after each digit, so a ninth significant digit
    // fails ("100000000"), while leading zeros pass ("000000010" is 0x10).
    value = value << 4 | unsigned(digit);
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// "A,B" as two hexadecimal numbers.
std::optional<std::pair<uint32_t, uint32_t>> hex_pair(std::string_view text) {
  // Only the first comma splits, so "1,2,3" fails on the second number.
  size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::optional<uint32_t> first = hex_number(text.substr(0, comma));
  std::optional<uint32_t> second = hex_number(text.substr(comma + 1));
  if (!first || !second) return std::nullopt;
  return std::pair{*first, *second};
}

// Declared ahead because malformed, defined first, needs it.
GdbCommand with_kind(GdbCommandKind kind);
GdbCommand malformed() { return with_kind(GdbCommandKind::malformed); }

GdbCommand with_kind(GdbCommandKind kind) {
  // Every other field keeps its default of zero, false or empty.
  GdbCommand command;
  command.kind = kind;
  return command;
}

// c[ADDR], s[ADDR], and C and S with a signal first, which this target does not deliver.
GdbCommand resume(std::string_view payload) {
  GdbCommand command = with_kind(GdbCommandKind::resume);
  // Callers pass a payload of at least one byte, so payload[0] is always readable here.
  command.step = payload[0] == 's' || payload[0] == 'S';
  std::string_view rest = payload.substr(1);
  // The signal number must parse but is dropped. "C05;1000" resumes at 0x1000, "C05" resumes in
  // place, and "C05;" or a bare "C" is malformed.
  if (payload[0] == 'C' || payload[0] == 'S') {
    size_t semicolon = rest.find(';');
    if (!hex_number(rest.substr(0, semicolon))) return malformed();
    rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
    if (semicolon != std::string_view::npos && rest.empty()) return malformed();
  }
  if (!rest.empty()) {
    std::optional<uint32_t> address = hex_number(rest);
    if (!address) return malformed();
    command.address = *address;
    command.has_address = true;
  }
  return command;
}

// vCont;ACTION[:THREAD][;ACTION[:THREAD]]...: with one thread, the first action is the one.
GdbCommand vcont(std::string_view payload) {
  // Other v packets, vMustReplyEmpty among them, fall to unsupported and get an empty reply.
  if (payload == "vCont?") return with_kind(GdbCommandKind::vcont_query);
  if (!payload.starts_with("vCont;")) return with_kind(GdbCommandKind::unsupported);
  std::string_view action = payload.substr(6);
  // The later actions and the thread are cut off: "vCont;s:1;c" becomes "s".
  action = action.substr(0, action.find(';'));
  action = action.substr(0, action.find(':'));
  if (action == "c" || action == "s") return resume(action);
  // C and S need their signal digits; "vCont;C" alone is malformed.
  if (action.size() > 1 && (action[0] == 'C' || action[0] == 'S')) {
    GdbCommand command = resume(action);
    return command.has_address ? malformed() : command;
  }
  return malformed();
}

// Z0/z0 ADDR,KIND and Z2/z2 ADDR,LENGTH; other kinds of Z are not offered.
GdbCommand point(std::string_view payload) {
  bool insert = payload[0] == 'Z';
  // Z1, Z3 and Z4 get an empty reply, which tells gdb the kind is not offered.
  if (payload.size() < 2 || (payload[1] != '0' && payload[1] != '2')) return with_kind(GdbCommandKind::unsupported);
  bool breakpoint = payload[1] == '0';
  if (payload.size() < 3 || payload[2] != ',') return malformed();
  std::optional<std::pair<uint32_t, uint32_t>> numbers = hex_pair(payload.substr(3));
  if (!numbers) return malformed();
  auto [address, length] = *numbers;
  // Kinds 2, 3 and 4: a Thumb, a 32-bit Thumb-2 and an ARM instruction.
  if (breakpoint && (length < 2 || length > 4)) return malformed();
  // A watched range must end within the 32-bit space: 0xfffffffc with length 4 ends exactly at
  // 2^32 and passes, while length 5 or 0 fails.
  if (!breakpoint && (length == 0 || uint64_t(address) + length > uint64_t(UINT32_MAX) + 1)) return malformed();
  GdbCommand command = with_kind(breakpoint ? (insert ? GdbCommandKind::insert_breakpoint
                                                      : GdbCommandKind::remove_breakpoint)
                                            : (insert ? GdbCommandKind::insert_watchpoint
                                                      : GdbCommandKind::remove_watchpoint));
  command.address = address;
  command.length = length;
  return command;
}

GdbCommand memory(std::string_view payload) {
  bool write = payload[0] == 'M';
  std::string_view rest = payload.substr(1);
  size_t colon = rest.find(':');
  // A write needs the colon and a read must not have one, so "m1000,4:aa" is malformed. For a
  // read, colon is npos and the whole rest is parsed as the pair.
  if (write == (colon == std::string_view::npos)) return malformed();
  std::optional<std::pair<uint32_t, uint32_t>> numbers = hex_pair(rest.substr(0, colon));
  if (!numbers) return malformed();
  GdbCommand command = with_kind(write ? GdbCommandKind::write_memory : GdbCommandKind::read_memory);
  command.address = numbers->first;
  command.length = numbers->second;
  if (uint64_t(command.address) + command.length > uint64_t(UINT32_MAX) + 1) return malformed();
  if (write) {
    std::optional<std::string> bytes = bytes_of_hex(rest.substr(colon + 1));
    // The decoded data must match the declared length exactly. "M1000,0:" passes with no data,
    // since empty hex decodes to an empty string.
    if (!bytes || bytes->size() != command.length) return malformed();
    command.data = std::move(*bytes);
  } else if (command.length > GDB_REPLY_LIMIT / 2) {
    // gdb keeps to the packet size it was given; a longer read is cut short, which gdb allows.
    command.length = GDB_REPLY_LIMIT / 2;
  }
  return command;
}

GdbCommand registers(std::string_view payload) {
  // Only a bare "g" reads. A longer payload starting with 'g' goes through the P path below and,
  // lacking '=', is malformed.
  if (payload == "g") return with_kind(GdbCommandKind::read_registers);
  if (payload[0] == 'G') {
    std::optional<std::string> bytes = bytes_of_hex(payload.substr(1));
    // At least 17 words (68 bytes) are needed. Any further bytes are kept in data, and the words
    // after the first 17 are left unread.
    if (!bytes || bytes->size() < CORE_REGISTERS * 4) return malformed();
    GdbCommand command = with_kind(GdbCommandKind::write_registers);
    command.data = std::move(*bytes);
    return command;
  }
  if (payload[0] == 'p') {
    std::optional<uint32_t> number = hex_number(payload.substr(1));
    if (!number) return malformed();
    GdbCommand command = with_kind(GdbCommandKind::read_register);
    command.number = *number;
    return command;
  }
  // The P form, "Pn=vvvvvvvv": the number is hex, and the value is exactly four little-endian
  // bytes. "Pf=00100000" sets register 15 to 0x1000.
  size_t equals = payload.find('=');
  if (equals == std::string_view::npos) return malformed();
  std::optional<uint32_t> number = hex_number(payload.substr(1, equals - 1));
  std::optional<uint32_t> value = word_of_hex(payload.substr(equals + 1));
  if (!number || !value) return malformed();
  GdbCommand command = with_kind(GdbCommandKind::write_register);
  command.number = *number;
  command.value = *value;
  return command;
}

// qXfer:features:read:ANNEX:OFFSET,LENGTH
GdbCommand features(std::string_view rest) {
  // The last colon separates the annex from OFFSET,LENGTH, so colons inside the annex stay in
  // data.
  size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) return malformed();
  std::optional<std::pair<uint32_t, uint32_t>> numbers = hex_pair(rest.substr(colon + 1));
  if (!numbers) return malformed();
  GdbCommand command = with_kind(GdbCommandKind::read_features);
  command.data = std::string(rest.substr(0, colon));
  command.address = numbers->first;
  // The offset stays unclamped; xfer_reply answers an offset past the end with "l".
  command.length = std::min<uint32_t>(numbers->second, GDB_REPLY_LIMIT / 2);
  return command;
}

// qSymbol:: says gdb can look symbols up; qSymbol:VALUE:HEXNAME answers a look-up.
GdbCommand symbol(std::string_view rest) {
  // "qSymbol::" arrives here as ":".
  if (rest == ":") return with_kind(GdbCommandKind::symbols_ready);
  size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return malformed();
  std::optional<std::string> name = bytes_of_hex(rest.substr(colon + 1));
  if (!name || name->empty()) return malformed();
  GdbCommand command = with_kind(GdbCommandKind::symbol_value);
  command.data = std::move(*name);
  // An empty value ("qSymbol::HEXNAME") leaves has_address false, which means gdb has no value for
  // that name.
  if (colon > 0) {
    std::optional<uint32_t> value = hex_number(rest.substr(0, colon));
    if (!value) return malformed();
    command.value = *value;
    command.has_address = true;
  }
  return command;
}

}  // namespace

Frame next_frame(std::string_view input) {
  Frame frame;
  // An empty input is incomplete and consumes nothing.
  if (input.empty()) return frame;
  frame.consumed = 1;
  switch (input[0]) {
    case '+': frame.kind = FrameKind::ack; return frame;
    case '-': frame.kind = FrameKind::nack; return frame;
    case '\x03': frame.kind = FrameKind::interrupt; return frame;
    case '$': break;
    default:
      frame.kind = FrameKind::skipped;
      // A run of other bytes is dropped up to the next byte of interest. In "xy$..." the skipped
      // frame consumes 2 bytes, and with no such byte it consumes the whole input.
      frame.consumed = std::min(input.size(), input.find_first_of(std::string_view("+-\x03$", 4)));
      return frame;
  }
  size_t hash = input.find('#');
  if (hash == std::string_view::npos || input.size() < hash + 3) {
    // Waiting for the rest, unless the packet is already longer than any the client may send.
    frame.kind = input.size() > GDB_PACKET_LIMIT + 4 ? FrameKind::garbage : FrameKind::incomplete;
    frame.consumed = frame.kind == FrameKind::garbage ? input.size() : 0;
    return frame;
  }
  // Even an oversized or bad packet is consumed up to and including its checksum, so the next call
  // starts on the following bytes.
  frame.consumed = hash + 3;
  std::string_view payload = input.substr(1, hash - 1);
  if (payload.size() > GDB_PACKET_LIMIT) {
    frame.kind = FrameKind::garbage;
    return frame;
  }
  // Checksum digits that are not hex count as a bad checksum rather than as garbage.
  std::optional<uint32_t> sum = hex_number(input.substr(hash + 1, 2));
  frame.kind = sum && *sum == checksum(payload) ? FrameKind::packet : FrameKind::bad_checksum;
  if (frame.kind == FrameKind::packet) frame.payload = std::string(payload);
  return frame;
}

// The payload goes out unescaped; "OK" becomes "$OK#9a".
std::string frame_packet(std::string_view payload) {
  uint8_t sum = checksum(payload);
  std::string packet = "$";
  packet += payload;
  packet += '#';
  packet += HEX_DIGITS[sum >> 4];
  packet += HEX_DIGITS[sum & 15];
  return packet;
}

std::string hex_bytes(std::string_view bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // The unsigned char cast keeps bytes from 0x80 up from shifting as negative values.
    hex += HEX_DIGITS[static_cast<unsigned char>(c) >> 4];
    hex += HEX_DIGITS[static_cast<unsigned char>(c) & 15];
  }
  return hex;
}

std::optional<std::string> bytes_of_hex(std::string_view hex) {
  // Odd length fails; empty hex gives an empty string, not nullopt.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int high = digit_value(hex[i]), low = digit_value(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high << 4 | low);
  }
  return bytes;
}

std::string hex_word(uint32_t value) {
  char bytes[4];
  // 0x12345678 becomes "78563412", the bytes in memory order.
  store_le32(bytes, value);
  return hex_bytes(std::string_view(bytes, 4));
}

std::optional<uint32_t> word_of_hex(std::string_view hex) {
  std::optional<std::string> bytes = bytes_of_hex(hex);
  // Exactly 8 hex digits are needed; shorter or longer values fail.
  if (!bytes || bytes->size() != 4) return std::nullopt;
  return load_le32(bytes->data());
}

std::optional<size_t> core_register_index(uint32_t number) {
  // A linear search over 17 entries: 25 gives index 16, 15 gives 15, and 16 gives nothing.
  for (size_t i = 0; i < CORE_REGISTERS; ++i)
    if (CORE_REGISTER_NUMBERS[i] == number) return i;
  return std::nullopt;
}

GdbCommand parse_command(std::string_view payload) {
  // An empty packet ("$#00") gets the empty reply.
  if (payload.empty()) return with_kind(GdbCommandKind::unsupported);
  switch (payload[0]) {
    // Letters answered only when bare, such as "?" and "k", become unsupported when anything
    // follows them.
    case '?': return with_kind(payload.size() == 1 ? GdbCommandKind::stop_reason : GdbCommandKind::unsupported);
    case 'g':
    case 'G':
    case 'p':
    case 'P': return registers(payload);
    case 'm':
    case 'M': return memory(payload);
    case 'c':
    case 'C':
    case 's':
    case 'S': return resume(payload);
    case 'Z':
    case 'z': return point(payload);
    case 'k': return with_kind(payload.size() == 1 ? GdbCommandKind::kill : GdbCommandKind::unsupported);
    // D and H accept any suffix, so "D;1" detaches and every "Hg0" or "Hc-1" is acknowledged.
    case 'D': return with_kind(GdbCommandKind::detach);
    case 'H': return with_kind(GdbCommandKind::set_thread);
    case 'v': return vcont(payload);
    default: break;
  }
  if (payload == "qSupported" || payload.starts_with("qSupported:")) return with_kind(GdbCommandKind::query_supported);
  if (payload == "qOffsets") return with_kind(GdbCommandKind::offsets);
  // 20 is the length of "qXfer:features:read:", and 8 below is the length of "qSymbol:".
  if (payload.starts_with("qXfer:features:read:")) return features(payload.substr(20));
  if (payload.starts_with("qSymbol:")) return symbol(payload.substr(8));
  return with_kind(GdbCommandKind::unsupported);
}

std::string_view target_description() {
  // r0 to pc take gdb numbers 0 to 15 by their order and cpsr is placed at 25, matching
  // CORE_REGISTER_NUMBERS and the order of read_registers' words.
  return "<?xml version=\"1.0\"?>\n"
         "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
         "<target version=\"1.0\">\n"
         "  <architecture>arm</architecture>\n"
         "  <feature name=\"org.gnu.gdb.arm.core\">\n"
         "    <reg name=\"r0\" bitsize=\"32\" type=\"uint32\"/>\n"
         "    <reg name=\"r1\" bitsize=\"32\" type=\"uint32\"/>\n"
         "    <reg name=\"r2\" bitsize=\"32\" type=\"uint32\"/>\n"
         "    <reg name=\"r3\" bitsize=\"32\" type=\"uint32\"/>\n"
         "    <reg name=\"r4\" bitsize=\"32\" type=\"uint32\"/>\n"
         "    <reg name=\"r5\" bitsize=\"32\" type=\"uint32\"/>\n"
         "    <reg name=\"r6\" bitsize=\"32\" type=\"uint32\"/>\n"
         "    <reg name=\"r7\" bitsize=\"32\" type=\"uint32\"/>\n"
         "    <reg name=\"r8\" bitsize=\"32\" type=\"uint32\"/>\n"
         "    <reg name=\"r9\" bitsize=\"32\" type=\"uint32\"/>\n"
         "    <reg name=\"r10\" bitsize=\"32\" type=\"uint32\"/>\n"
         "    <reg name=\"r11\" bitsize=\"32\" type=\"uint32\"/>\n"
         "    <reg name=\"r12\" bitsize=\"32\" type=\"uint32\"/>\n"
         "    <reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
         "    <reg name=\"lr\" bitsize=\"32\"/>\n"
         "    <reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/>\n"
         "    <reg name=\"cpsr\" bitsize=\"32\" regnum=\"25\"/>\n"
         "  </feature>\n"
         "</target>\n";
}

std::string xfer_reply(std::string_view document, uint32_t offset, uint32_t length) {
  // An offset at or past the end, including any offset into an empty document, gives an empty "l".
  if (offset >= document.size()) return "l";
  std::string_view part = document.substr(offset, length);
  // With a 1000-byte document, offset 0 and length 0x800, the whole document fits and the reply
  // starts with 'l'. With length 600 it starts with 'm', and gdb asks again at offset 600.
  std::string reply(1, offset + part.size() < document.size() ? 'm' : 'l');
  for (char c : part) {
    // Binary data escapes the protocol's own characters with } and the byte xor 0x20.
    if (c == '#' || c == '$' || c == '}' || c == '*') {
      reply += '}';
      reply += static_cast<char>(c ^ 0x20);
    } else {
      reply += c;
    }
  }
  return reply;
}

std::string stopped_reply(int signal, std::optional<uint32_t> watch_address) {
  std::string reply = "T";
  // Two hex digits of the signal: 5 gives "T05". A watch address adds all eight digits, most
  // significant first: "T05watch:00002000;".
  reply += HEX_DIGITS[(signal >> 4) & 15];
  reply += HEX_DIGITS[signal & 15];
  if (watch_address) {
    reply += "watch:";
    char digits[9];
    for (int i = 0; i < 8; ++i) digits[i] = HEX_DIGITS[(*watch_address >> (28 - 4 * i)) & 15];
    reply.append(digits, 8);
    reply += ';';
  }
  return reply;
}

std::string exited_reply(uint32_t status) {
  std::string reply = "W";
  // Only the low byte of status is shown: 0x1ff gives "Wff".
  reply += HEX_DIGITS[(status >> 4) & 15];
  reply += HEX_DIGITS[status & 15];
  return reply;
}

std::string killed_reply(int signal) {
  // Built like the exited reply, with 'X' and the signal's low byte: 6 gives "X06".
  std::string reply = "X";
  reply += HEX_DIGITS[(signal >> 4) & 15];
  reply += HEX_DIGITS[signal & 15];
  return reply;
}
