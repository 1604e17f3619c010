// Framing of command packets and reading of replies, against bytes worked out by hand.
#include "dockterm/packet.h"

#include <gtest/gtest.h>

#include <string>

#include "dockterm/report.h"

using namespace std::string_literals;

namespace dockterm {
namespace {

// The sum covers the body alone, without the STX. For VERSION it is 0x226, of which the low byte
// 0x26 is sent.
TEST(DocktermPacket, FramesCommandsWithTheBodySum) {
  // The version request, byte for byte.
  EXPECT_EQ(FrameCommand("VERSION"), "\x02VERSION\x26"s);
  // The literal is split because a hex escape takes in every hex digit that follows: "\x02CWD"
  // would read the C as part of the number. The V of VERSION is no hex digit, so that packet can
  // stay in one piece.
  EXPECT_EQ(FrameCommand("CWD,+/tmp"), "\x02" "CWD,+/tmp" "\xB5"s);
  // An empty body sums to 0; the checksum byte is then NUL.
  EXPECT_EQ(FrameCommand(""), "\x02\x00"s);
  // The sum wraps: 126 times 0x7A is 15372, 0x0C modulo 256.
  std::string longest(kMaxBody, 'z');
  EXPECT_EQ(FrameCommand(longest), "\x02" + longest + "\x0C");
  EXPECT_EQ(Checksum("\xFF\x03"s), 0x02);
}

TEST(DocktermPacket, KnowsWhichCommandsOpenATransfer) {
  // The first four letters decide, so SENDX counts as well.
  for (const char* body : {"SEND,a.dat,10", "RECV,b.dat", "DBIN,c.bin,99", "SENDX,a"}) {
    EXPECT_TRUE(OpensTransfer(body)) << body;
  }
  // These fail by being too short, by having the word in a later field, or by being in lower case.
  for (const char* body : {"SEN", "VERSION", "CWD,SEND", "send,a", ""}) {
    EXPECT_FALSE(OpensTransfer(body)) << body;
  }
}

struct ReplyCase {
  const char* name;
  std::string bytes;
  std::string line;
  bool success;
};

// A framed reply is a lead byte, a status, a text that may be empty, and a checksum over status
// and text. With "0V5.05" the sum is 0x14E, so 0x4E is right and 0x4F is reported as bad. Three
// bytes are therefore the least: an STX with one byte after it is shown as garbled.
TEST(DocktermPacket, ParsesAndShowsEveryShapeOfReply) {
  const ReplyCase cases[] = {
      {"version", "\x02" "0V5.05" "\x4E"s, R"(reply STX status=0 text="V5.05" checksum=ok)", true},
      {"bad checksum", "\x02" "0V5.05" "\x4F"s,
       R"(reply STX status=0 text="V5.05" checksum=bad got=4F want=4E)", false},
      {"failure", "\x02" "1CHECK SUM ERROR" "\x4E"s,
       R"(reply STX status=1 text="CHECK SUM ERROR" checksum=ok)", false},
      {"empty text", "\x02\x30\x30"s, R"(reply STX status=0 text="" checksum=ok)", true},
      {"busy", "\x06" "8BUSY" "\x7B"s, R"(reply ACK status=8 text="BUSY" checksum=ok)", true},
      // Busy counts only with its own lead byte, success only with STX.
      {"busy with STX", "\x02" "8BUSY" "\x7B"s, R"(reply STX status=8 text="BUSY" checksum=ok)",
       false},
      {"success with ACK", "\x06\x30\x30"s, R"(reply ACK status=0 text="" checksum=ok)", false},
      {"control byte in text", "\x02" "0A\rB" "\xC0"s,
       R"(reply STX status=0 text="A\x0DB" checksum=ok)", true},
      {"quote and backslash", "\x02" "0say \"hi\" \\" "\x2E"s,
       R"(reply STX status=0 text="say \"hi\" \\" checksum=ok)", true},
      {"status not a digit", "\x02\x01\x01"s, R"(reply STX status=\x01 text="" checksum=ok)",
       false},
      {"can", "\x18"s, "reply CAN", false},
      {"nak", "\x15"s, "reply NAK", false},
      {"nothing", ""s, "reply none", false},
      {"lead byte alone", "\x02"s, R"(reply garbled bytes="\x02")", false},
      {"no checksum", "\x02\x30"s, R"(reply garbled bytes="\x020")", false},
      {"can and more", "\x18\x18"s, R"(reply garbled bytes="\x18\x18")", false},
      {"unknown lead", "AB"s, R"(reply garbled bytes="AB")", false},
  };
  for (const ReplyCase& c : cases) {
    Reply reply = ParseReply(c.bytes);
    EXPECT_EQ(FormatReply(reply), c.line) << c.name;
    EXPECT_EQ(ReplySucceeded(reply), c.success) << c.name;
    // The raw bytes are kept whatever the shape, garbled replies included.
    EXPECT_EQ(reply.bytes, c.bytes) << c.name;
  }
}

// The input has 19 bytes, so the second line holds three and is padded to keep the text column in
// place. The unprintable STX shows as a dot.
TEST(DocktermPacket, HexDumpShowsSixteenBytesALine) {
  std::string bytes = "\x02VERSION\x26" "0123456789"s;
  EXPECT_EQ(HexDump("out", bytes),
            "out 02 56 45 52 53 49 4F 4E 26 30 31 32 33 34 35 36  |.VERSION&0123456|\n"
            "out 37 38 39                                         |789|\n");
}

}  // namespace
}  // namespace dockterm
