// The Telnet decoder against streams cut at every place: what it makes of a stream must not
// depend on where the reads ended. And the option answers: agreement, refusal, and no
// answer to an acknowledgement.
#include "io/telnet_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;
using io::TelnetDecoder;
using io::TelnetEvent;
using io::TelnetOptions;
namespace t = io::telnet;

// Decodes the stream in pieces of cut bytes; the data, and the events written as text.
std::pair<std::string, std::string> Decode(const std::string& stream, size_t cut) {
  TelnetDecoder decoder;
  std::vector<uint8_t> data;
  std::string events;
  const auto sink = [&](const TelnetEvent& e) {
    events += "[" + std::to_string(static_cast<int>(e.kind)) + " " + std::to_string(e.verb) +
              " " + std::to_string(e.option);
    for (uint8_t b : e.value) events += " " + std::to_string(b);
    events += "@" + std::to_string(data.size()) + "]";
  };
  const auto* p = reinterpret_cast<const uint8_t*>(stream.data());
  for (size_t at = 0; at < stream.size(); at += cut)
    decoder.Feed(p + at, std::min(cut, stream.size() - at), &data, sink);
  return {std::string(data.begin(), data.end()), events};
}

TEST(TelnetDecoder, SameResultWhereverTheReadsEnd) {
  const struct {
    const char* name;
    std::string stream;
    std::string data;
    std::string events;  // kind verb option value... @ data bytes before it
  } cases[] = {
      {"doubled 0xFF is one data byte", "a\xff\xff" "b\xff\xff\xff\xff"s, "a\xff" "b\xff\xff"s, ""},
      {"option verb between data", "ab\xff\xfd\x2c" "c"s, "abc", "[0 253 44@2]"},
      {"modem notification between data bytes", "x\xff\xfa\x2c\x6b\x80\xff\xf0y"s, "xy",
       "[1 250 44 107 128@1]"},
      {"0xFF doubled inside a subnegotiation", "\xff\xfa\x2c\x65\x00\x01\xff\xff\xff\xf0z"s,
       "z", "[1 250 44 101 0 1 255@0]"},
      {"two-byte commands are not data", "a\xff\xf1" "b\xff\xf9"s, "ab", "[2 241 0@1][2 249 0@2]"},
      {"a subnegotiation without SE ends at the next command",
       "\xff\xfa\x2c\x6b\x80\xff\xfb\x03q"s, "q", "[1 250 44 107 128@0][0 251 3@0]"},
  };
  for (const auto& c : cases) {
    for (size_t cut = 1; cut <= c.stream.size(); ++cut) {
      const auto [data, events] = Decode(c.stream, cut);
      EXPECT_EQ(data, c.data) << c.name << ", pieces of " << cut;
      EXPECT_EQ(events, c.events) << c.name << ", pieces of " << cut;
    }
  }
}

TEST(TelnetCodec, EscapesEveryIacItSends) {
  std::vector<uint8_t> out;
  const uint8_t data[] = {0xff, 1, 0xff, 0xff};
  io::TelnetEscape(data, sizeof data, &out);
  EXPECT_EQ(out, (std::vector<uint8_t>{0xff, 0xff, 1, 0xff, 0xff, 0xff, 0xff}));
  // A baud rate of 65535 carries two 0xFF value bytes.
  EXPECT_EQ(io::TelnetSubneg(t::kComPort, 1, {0, 0, 0xff, 0xff}),
            (std::vector<uint8_t>{0xff, 0xfa, 44, 1, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xf0}));
}

TEST(TelnetOptions, AnswersRequestsOnceAndNeverAnAcknowledgement) {
  using V = std::vector<uint8_t>;
  TelnetOptions options;
  options.Support(t::kBinary, true, true);
  options.Support(t::kComPort, true, false);
  EXPECT_EQ(options.Offer(t::kComPort), (V{0xff, t::kWill, 44}));
  EXPECT_TRUE(options.Offer(t::kComPort).empty()) << "asked once";
  // The server's DO acknowledges the offer: no answer.
  EXPECT_TRUE(options.Receive(t::kDo, t::kComPort).empty());
  EXPECT_EQ(options.local(t::kComPort), TelnetOptions::State::kYes);
  const struct {
    uint8_t verb, option;
    V answer;
  } steps[] = {
      {t::kWill, t::kBinary, {0xff, t::kDo, 0}},     // the peer offers: agreed
      {t::kWill, t::kBinary, {}},                     // again: already on, no loop
      {t::kWill, t::kEcho, {0xff, t::kDont, 1}},      // not supported: refused
      {t::kDo, t::kEcho, {0xff, t::kWont, 1}},
      {t::kWill, t::kComPort, {0xff, t::kDont, 44}},  // the server's own COM-PORT: refused
      {t::kDont, t::kComPort, {0xff, t::kWont, 44}},  // switched off: acknowledged once
      {t::kDont, t::kComPort, {}},
      {t::kWont, t::kEcho, {}},
  };
  for (const auto& s : steps)
    EXPECT_EQ(options.Receive(s.verb, s.option), s.answer)
        << int(s.verb) << " " << int(s.option);
  // A refusal of this side's own request is taken without an answer.
  EXPECT_EQ(options.Offer(t::kBinary), (V{0xff, t::kWill, 0}));
  EXPECT_TRUE(options.Receive(t::kDont, t::kBinary).empty());
  EXPECT_EQ(options.local(t::kBinary), TelnetOptions::State::kNo);
}

}  // namespace
