// gdb's packets as bytes: frames taken out of the client's bytes, commands read out of packets,
// and the replies.
#include <gtest/gtest.h>

#include <string>

#include "gdb_packets.h"

namespace {

// Each case feeds next_frame one buffer and checks the frame kind, how many bytes it consumed and
// the payload; an incomplete frame consumes nothing, so the caller can wait for more bytes.
TEST(GdbFrames, EachKindOfFrameAndWhatItTakes) {
  struct Case {
    std::string input;
    FrameKind kind;
    size_t consumed;
    std::string payload;
  };
  // A checksum is the payload's byte sum modulo 256 in two hex digits: 'g' is 0x67, and
  // "qSupported:multiprocess+" is 24 bytes, so its frame consumes 1 + 24 + 1 + 2 = 28.
  const Case cases[] = {
      {"", FrameKind::incomplete, 0, ""},
      {"+", FrameKind::ack, 1, ""},
      {"-$g#67", FrameKind::nack, 1, ""},
      {"\x03", FrameKind::interrupt, 1, ""},
      {"$g#67", FrameKind::packet, 5, "g"},
      {"$g#67$?#3f", FrameKind::packet, 5, "g"},
      {"$#00", FrameKind::packet, 4, ""},
      {"$qSupported:multiprocess+#c6", FrameKind::packet, 28, "qSupported:multiprocess+"},
      {"$g#6", FrameKind::incomplete, 0, ""},
      {"$m100,4", FrameKind::incomplete, 0, ""},
      {"$g#68", FrameKind::bad_checksum, 5, ""},
      {"$g#zz", FrameKind::bad_checksum, 5, ""},
      // Bytes before a packet's $ are skipped, as the protocol says, up to the next frame.
      {"g#67", FrameKind::skipped, 4, ""},
      {std::string("\0", 1), FrameKind::skipped, 1, ""},
      {"\n$g#67", FrameKind::skipped, 1, ""},
      {"hello+$g#67", FrameKind::skipped, 5, ""},
      // A packet that never ends is not waited for past the size limit.
      {"$" + std::string(GDB_PACKET_LIMIT + 8, 'a'), FrameKind::garbage, GDB_PACKET_LIMIT + 9, ""},
      {"$" + std::string(GDB_PACKET_LIMIT + 1, 'a') + "#00", FrameKind::garbage, GDB_PACKET_LIMIT + 5, ""},
  };
  // Only the first frame of each input is read: "$g#67$?#3f" yields the g packet and leaves the
  // rest, just as "-$g#67" leaves its packet after the nack byte.
  for (const Case& c : cases) {
    // The trace is cut to 40 characters because the oversized cases run past GDB_PACKET_LIMIT.
    SCOPED_TRACE(c.input.substr(0, 40));
    Frame frame = next_frame(c.input);
    EXPECT_EQ(frame.kind, c.kind);
    EXPECT_EQ(frame.consumed, c.consumed);
    EXPECT_EQ(frame.payload, c.payload);
  }
}

// The framed checksums are 0x4f + 0x4b = 0x9a for OK and 0x54 + 0x30 + 0x35 = 0xb9 for T05; the
// last check frames a payload and reads it back unchanged.
TEST(GdbFrames, RepliesAreFramedWithTheirChecksum) {
  EXPECT_EQ(frame_packet(""), "$#00");
  EXPECT_EQ(frame_packet("OK"), "$OK#9a");
  EXPECT_EQ(frame_packet("T05"), "$T05#b9");
  Frame back = next_frame(frame_packet("qXfer:features:read:target.xml:0,ffb"));
  EXPECT_EQ(back.kind, FrameKind::packet);
  EXPECT_EQ(back.payload, "qXfer:features:read:target.xml:0,ffb");
}

// Hex digits are read in either letter case, and an odd length or a non-hex digit makes
// bytes_of_hex fail; words are written and read in little-endian byte order and need exactly eight
// digits.
TEST(GdbHex, BytesAndWords) {
  EXPECT_EQ(hex_bytes(std::string("\x00\x7f\x80\xff", 4)), "007f80ff");
  EXPECT_EQ(bytes_of_hex("007F80ff"), std::string("\x00\x7f\x80\xff", 4));
  EXPECT_EQ(bytes_of_hex(""), "");
  EXPECT_FALSE(bytes_of_hex("0"));
  EXPECT_FALSE(bytes_of_hex("0g"));
  EXPECT_EQ(hex_word(0x12345678), "78563412");
  EXPECT_EQ(word_of_hex("78563412"), 0x12345678u);
  EXPECT_FALSE(word_of_hex("785634"));
  EXPECT_FALSE(word_of_hex("7856341200"));
  // gdb numbers 0 to 15 map to the core registers of the same index and 25 maps to slot 16, while
  // the numbers between them have no slot.
  EXPECT_EQ(core_register_index(0), 0u);
  EXPECT_EQ(core_register_index(15), 15u);
  EXPECT_EQ(core_register_index(25), 16u);
  EXPECT_FALSE(core_register_index(16));
  EXPECT_FALSE(core_register_index(24));
}

// Each payload is parsed alone; fields a case leaves out must come back at their defaults, so a
// case lists only what its command carries.
TEST(GdbCommands, EachCommandAndItsArguments) {
  using K = GdbCommandKind;
  struct Case {
    std::string payload;
    K kind;
    uint32_t address = 0;
    uint32_t length = 0;
    bool step = false;
    bool has_address = false;
    std::string data = "";
  };
  // "mffffffff,1" ends on the last address and passes where "mffffffff,2" does not; breakpoint
  // kinds 2, 3 and 4 pass while 1 and 5 are malformed, a zero-length watchpoint is malformed, and
  // qSymbol names come back decoded from hex, with has_address set only when a value comes before
  // the name.
  const Case cases[] = {
      {"qSupported:multiprocess+;swbreak+;hwbreak+;qRelocInsn+", K::query_supported},
      {"qSupported", K::query_supported},
      {"?", K::stop_reason},
      {"g", K::read_registers},
      {"m234560,4", K::read_memory, 0x234560, 4},
      {"mffffffff,1", K::read_memory, 0xffffffff, 1},
      {"m0,100000", K::read_memory, 0, GDB_REPLY_LIMIT / 2},  // cut to what a reply holds
      {"M1000,2:0aff", K::write_memory, 0x1000, 2, false, false, "\x0a\xff"},
      {"M1000,0:", K::write_memory, 0x1000, 0},
      {"c", K::resume},
      {"c2345f0", K::resume, 0x2345f0, 0, false, true},
      {"s", K::resume, 0, 0, true},
      {"C0b", K::resume},
      {"S05;100", K::resume, 0x100, 0, true, true},
      {"vCont?", K::vcont_query},
      {"vCont;c", K::resume},
      {"vCont;s:1;c", K::resume, 0, 0, true},
      {"vCont;s:p1.1;c:p1.-1", K::resume, 0, 0, true},
      {"vCont;C05:1", K::resume},
      {"vCont;S02", K::resume, 0, 0, true},
      {"Z0,234610,4", K::insert_breakpoint, 0x234610, 4},
      {"z0,234606,2", K::remove_breakpoint, 0x234606, 2},
      {"Z0,234606,3", K::insert_breakpoint, 0x234606, 3},
      {"Z2,235784,4", K::insert_watchpoint, 0x235784, 4},
      {"z2,235784,4", K::remove_watchpoint, 0x235784, 4},
      {"k", K::kill},
      {"D", K::detach},
      {"D;1", K::detach},
      {"Hg0", K::set_thread},
      {"qOffsets", K::offsets},
      {"qXfer:features:read:target.xml:0,ffb", K::read_features, 0, GDB_REPLY_LIMIT / 2, false, false,
       "target.xml"},
      {"qXfer:features:read:target.xml:400,20", K::read_features, 0x400, 0x20, false, false, "target.xml"},
      {"qSymbol::", K::symbols_ready},
      {"qSymbol:1000:5f5f646174615f7374617274", K::symbol_value, 0, 0, false, true, "__data_start"},
      {"qSymbol::5f5f646174615f7374617274", K::symbol_value, 0, 0, false, false, "__data_start"},
      // Answered empty: what this target does not offer.
      {"", K::unsupported},
      {"vMustReplyEmpty", K::unsupported},
      {"vCont;t", K::malformed},
      {"Z1,100,4", K::unsupported},
      {"Z3,100,4", K::unsupported},
      {"X100,0:", K::unsupported},
      {"qTStatus", K::unsupported},
      {"qAttached", K::unsupported},
      {"kk", K::unsupported},
      {"?x", K::unsupported},
      // Known commands whose arguments do not parse.
      {"m", K::malformed},
      {"m100", K::malformed},
      {"m100,", K::malformed},
      {"mxyz,4", K::malformed},
      {"m100000000,4", K::malformed},
      {"mffffffff,2", K::malformed},  // past the end of the address space
      {"M100,2:0a", K::malformed},
      {"M100,1:0g", K::malformed},
      {"M100,1", K::malformed},
      {"m100,1:00", K::malformed},
      {"cxyz", K::malformed},
      {"C", K::malformed},
      {"S05;", K::malformed},
      {"vCont;C05;100", K::resume},
      {"vCont;x", K::malformed},
      {"Z0,100,5", K::malformed},
      {"Z0,100,1", K::malformed},
      {"Z0,100", K::malformed},
      {"Z0;100,4", K::malformed},
      {"Z2,100,0", K::malformed},
      {"Z2,ffffffff,2", K::malformed},
      {"p", K::malformed},
      {"pzz", K::malformed},
      {"P19", K::malformed},
      {"P19=123", K::malformed},
      {"G00", K::malformed},
      {"qXfer:features:read:target.xml:0", K::malformed},
      {"qSymbol:10:", K::malformed},
      {"qSymbol:zz:41", K::malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    GdbCommand command = parse_command(c.payload);
    EXPECT_EQ(command.kind, c.kind);
    EXPECT_EQ(command.address, c.address);
    EXPECT_EQ(command.length, c.length);
    EXPECT_EQ(command.step, c.step);
    EXPECT_EQ(command.has_address, c.has_address);
    EXPECT_EQ(command.data, c.data);
  }
}

// "p19" is hex for register 25; "Pf=10452300" sets register 15 from little-endian digits, which
// gives 0x00234510.
TEST(GdbCommands, Registers) {
  GdbCommand read = parse_command("p19");
  EXPECT_EQ(read.kind, GdbCommandKind::read_register);
  EXPECT_EQ(read.number, 25u);
  GdbCommand write = parse_command("Pf=10452300");
  EXPECT_EQ(write.kind, GdbCommandKind::write_register);
  EXPECT_EQ(write.number, 15u);
  EXPECT_EQ(write.value, 0x00234510u);
  std::string all;
  // Word i is i * 0x01010101, so byte 64 begins word 16, the seventeenth and last, whose four
  // bytes are each 0x10.
  for (uint32_t i = 0; i < CORE_REGISTERS; ++i) all += hex_word(i * 0x01010101u);
  GdbCommand write_all = parse_command("G" + all);
  EXPECT_EQ(write_all.kind, GdbCommandKind::write_registers);
  ASSERT_EQ(write_all.data.size(), CORE_REGISTERS * 4);
  EXPECT_EQ(write_all.data.substr(64), "\x10\x10\x10\x10");
}

// A stop is T and the signal in two hex digits, with a watch pair naming the address when a
// watchpoint fired; an exit is W and the status, and a kill is X and the signal.
TEST(GdbReplies, StopsExitsAndKills) {
  EXPECT_EQ(stopped_reply(GDB_SIGTRAP), "T05");
  EXPECT_EQ(stopped_reply(GDB_SIGSEGV), "T0b");
  EXPECT_EQ(stopped_reply(GDB_SIGXCPU), "T18");
  EXPECT_EQ(stopped_reply(GDB_SIGTRAP, 0x235784), "T05watch:00235784;");
  EXPECT_EQ(exited_reply(0), "W00");
  EXPECT_EQ(exited_reply(0xe3), "We3");
  EXPECT_EQ(killed_reply(GDB_SIGILL), "X04");
}

// The description is a fixed document that xfer_reply serves in slices, each prefixed m when more
// follows and l at the end; an escaped byte is } followed by the byte XOR 0x20, so # (0x23)
// becomes } and 0x03, and } (0x7d) becomes }].
TEST(GdbReplies, TheTargetDescriptionInPieces) {
  std::string_view document = target_description();
  EXPECT_NE(document.find("<feature name=\"org.gnu.gdb.arm.core\">"), std::string_view::npos);
  EXPECT_NE(document.find("<reg name=\"cpsr\" bitsize=\"32\" regnum=\"25\"/>"), std::string_view::npos);
  // Read in small pieces, it comes back whole: 'm' before the last piece, 'l' with it.
  std::string whole;
  // Each piece's marker is stripped before appending, and reading in 100-byte steps must rebuild
  // the document exactly.
  for (uint32_t offset = 0;; offset += 100) {
    std::string piece = xfer_reply(document, offset, 100);
    ASSERT_FALSE(piece.empty());
    whole += piece.substr(1);
    if (piece[0] == 'l') break;
    ASSERT_EQ(piece[0], 'm');
  }
  EXPECT_EQ(whole, document);
  // An offset at the very end gives just "l", with no data.
  EXPECT_EQ(xfer_reply(document, uint32_t(document.size()), 100), "l");
  // The protocol's own characters are escaped.
  EXPECT_EQ(xfer_reply("a#b$c}d*e", 0, 100), "la}\x03" "b}\x04" "c}]d}\x0a" "e");
  // Two bytes from offset 2 of "abcdef" are "cd", marked m because "ef" still remains.
  EXPECT_EQ(xfer_reply("abcdef", 2, 2), "mcd");
}

}  // namespace
