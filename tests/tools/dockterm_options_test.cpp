// The simulator's command line.
#include "dockterm/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dockterm {
namespace {

// Taking a vector lets each test write its arguments as a brace list. The views point into the
// caller's strings, which must outlive the call.
bool Parse(std::vector<std::string_view> args, Options* options, std::string* error) {
  return ParseArgs(args, options, error);
}

// Pins the defaults: whoever changes one in the options must change it here too.
TEST(DocktermOptions, DefaultsForASingleCommand) {
  Options o;
  std::string error;
  ASSERT_TRUE(Parse({"/dev/pts/5", "CWD,+/tmp"}, &o, &error)) << error;
  EXPECT_EQ(o.device, "/dev/pts/5");
  EXPECT_EQ(o.command, "CWD,+/tmp");
  EXPECT_TRUE(o.script.empty());
  EXPECT_EQ(o.baud, 57600);
  EXPECT_EQ(o.terminal.timeout_ms, 10000);
  EXPECT_EQ(o.terminal.gap_ms, 300);
  EXPECT_FALSE(o.terminal.ack_transfers);
  EXPECT_FALSE(o.terminal.verbose);
  EXPECT_FALSE(o.stop_on_error);
}

// Options stand before and after the device, with the value as the next argument (--timeout 2000)
// or behind an equals sign (--gap=100). No command is given, since --script takes its place.
TEST(DocktermOptions, TakesOptionsAnywhereInBothSpellings) {
  Options o;
  std::string error;
  ASSERT_TRUE(Parse({"--timeout", "2000", "dev", "--gap=100", "--baud", "9600", "--ack",
                     "--verbose", "--script=-", "--stop-on-error"},
                    &o, &error))
      << error;
  EXPECT_EQ(o.device, "dev");
  EXPECT_EQ(o.script, "-");
  EXPECT_EQ(o.baud, 9600);
  EXPECT_EQ(o.terminal.timeout_ms, 2000);
  EXPECT_EQ(o.terminal.gap_ms, 100);
  EXPECT_TRUE(o.terminal.ack_transfers);
  EXPECT_TRUE(o.terminal.verbose);
  EXPECT_TRUE(o.stop_on_error);

  // After "--" everything is an argument, even what looks like an option.
  ASSERT_TRUE(Parse({"--", "dev", "--X"}, &o, &error)) << error;
  EXPECT_EQ(o.command, "--X");
  // An empty body is a packet too (STX and a NUL checksum).
  ASSERT_TRUE(Parse({"dev", ""}, &o, &error)) << error;
  EXPECT_EQ(o.command, "");
  ASSERT_TRUE(Parse({"--help"}, &o, &error)) << error;
  EXPECT_TRUE(o.help);
}

// A lower-case send, recv or dbin after the device makes a transfer request with a local and a
// remote name. The same Options object goes through all the calls, so each parse has to replace
// what the one before it left.
TEST(DocktermOptions, ReadsTransfersWithTheirModeAndFaults) {
  Options o;
  std::string error;
  ASSERT_TRUE(Parse({"dev", "send", "a.txt", "R.TXT"}, &o, &error)) << error;
  ASSERT_TRUE(o.transfer);
  EXPECT_EQ(o.transfer->verb, TransferRequest::Verb::kSend);
  EXPECT_EQ(o.transfer->local, "a.txt");
  EXPECT_EQ(o.transfer->remote, "R.TXT");
  EXPECT_EQ(o.terminal.xmodem.mode, XmodemMode::kCrc1k);
  EXPECT_TRUE(o.terminal.xmodem.faults.empty());
  // The transfer has its own pair of waits, apart from the terminal's timeout_ms and gap_ms, which
  // default to 10000 and 300.
  EXPECT_EQ(o.terminal.xmodem.waits.answer_ms, 10000);
  EXPECT_EQ(o.terminal.xmodem.waits.gap_ms, 1000);

  ASSERT_TRUE(Parse({"--xmodem-wait", "1500", "--xmodem-gap=200", "dev", "recv", "R", "b"}, &o,
                    &error))
      << error;
  EXPECT_EQ(o.terminal.xmodem.waits.answer_ms, 1500);
  EXPECT_EQ(o.terminal.xmodem.waits.gap_ms, 200);

  // recv names the PC's file first, as the packet does.
  ASSERT_TRUE(Parse({"dev", "recv", "R.TXT", "b.txt", "--mode=crc128"}, &o, &error)) << error;
  ASSERT_TRUE(o.transfer);
  EXPECT_EQ(o.transfer->verb, TransferRequest::Verb::kRecv);
  EXPECT_EQ(o.transfer->local, "b.txt");
  EXPECT_EQ(o.transfer->remote, "R.TXT");
  EXPECT_EQ(o.terminal.xmodem.mode, XmodemMode::kCrc128);

  // Zero is a valid count for --cancel-after, while --repeat-block 0 is among the refused calls
  // below.
  ASSERT_TRUE(Parse({"--mode", "checksum", "--repeat-block", "2", "--corrupt-block=3",
                     "--cancel-after", "0", "--silent-after", "5", "dev", "dbin", "a", "R"},
                    &o, &error))
      << error;
  ASSERT_TRUE(o.transfer);
  EXPECT_EQ(o.transfer->verb, TransferRequest::Verb::kDbin);
  EXPECT_EQ(o.terminal.xmodem.mode, XmodemMode::kChecksum);
  const FaultPlan& f = o.terminal.xmodem.faults;
  EXPECT_EQ(f.repeat_block, 2);
  EXPECT_EQ(f.corrupt_block, 3);
  EXPECT_EQ(f.cancel_after, 0);
  EXPECT_EQ(f.silent_after, 5);

  // A script may hold sends, so the faults are taken for it.
  ASSERT_TRUE(Parse({"dev", "--script", "f", "--repeat-block", "1"}, &o, &error)) << error;
  // The dbin call above had filled in transfer, so this also shows that a new parse clears it.
  EXPECT_FALSE(o.transfer);
  // In upper case it is a packet like any other.
  ASSERT_TRUE(Parse({"dev", "SEND,R.TXT,3"}, &o, &error)) << error;
  EXPECT_FALSE(o.transfer);
  EXPECT_EQ(o.command, "SEND,R.TXT,3");
}

// The cases fall into groups: missing or surplus arguments, values that are malformed or out of
// range, unknown options, and options that do not fit the command, such as a block fault for a
// recv or a plain packet. "R,1" is refused as a remote name because the comma separates the fields
// of a packet.
TEST(DocktermOptions, RefusesCallsThatCannotWork) {
  const std::vector<std::vector<std::string_view>> bad = {
      {},
      {"dev"},
      {"dev", "VERSION", "DATETIME"},
      {"dev", "--script", "f", "VERSION"},
      {"dev", "VERSION", "--timeout"},
      {"dev", "VERSION", "--timeout", "2s"},
      {"dev", "VERSION", "--timeout", "-1"},
      {"dev", "VERSION", "--gap", "0"},
      {"dev", "VERSION", "--baud", "12345"},
      {"dev", "VERSION", "--ack=yes"},
      {"dev", "VERSION", "--bogus"},
      {"dev", "--script="},
      {"dev", "send", "a"},
      {"dev", "recv", "R", "b", "c"},
      {"dev", "send", "a", "R,1"},
      {"dev", "send", "a", ""},
      {"dev", "recv", "", "b"},
      {"dev", "send", "a", "R", "--mode", "crc"},
      {"dev", "send", "a", "R", "--repeat-block", "0"},
      {"dev", "send", "a", "R", "--cancel-after", "-1"},
      {"dev", "recv", "R", "b", "--repeat-block", "2"},
      {"dev", "VERSION", "--corrupt-block", "2"},
      {"dev", "--script", "f", "send", "a", "R"},
      {"dev", "send", "a", "R", "--xmodem-wait", "0"},
      {"dev", "send", "a", "R", "--xmodem-gap", "1s"},
  };
  for (const auto& args : bad) {
    // Options and error are new for each case, so a message left by an earlier one cannot pass for
    // this one's.
    Options o;
    std::string error;
    std::string shown;
    for (std::string_view a : args) shown += std::string(a) + " ";
    EXPECT_FALSE(Parse(args, &o, &error)) << shown;
    EXPECT_FALSE(error.empty()) << shown;
  }
  // The PC reads at most 128 bytes a packet: 126 of body fit, 127 do not.
  Options o;
  // STX and the checksum take the other two of the 128 bytes.
  std::string error, body(126, 'A');
  EXPECT_TRUE(Parse({"dev", body}, &o, &error)) << error;
  body += 'A';
  EXPECT_FALSE(Parse({"dev", body}, &o, &error));
  // The transfer packets must fit too: "SEND," REMOTE ",SIZE" with at least one digit.
  std::string remote(119, 'R');
  // "SEND," is 5 bytes, the name 119, the comma and one digit 2: 126 in all, the longest body
  // allowed. One more R makes 127.
  EXPECT_TRUE(Parse({"dev", "send", "a", remote}, &o, &error)) << error;
  EXPECT_FALSE(Parse({"dev", "send", "a", remote + "R"}, &o, &error));
  // The name is now 121 bytes long. "RECV," carries no size, so 5 + 121 is again exactly 126, and
  // the next R is one too many.
  remote += "RR";
  EXPECT_TRUE(Parse({"dev", "recv", remote, "b"}, &o, &error)) << error;
  EXPECT_FALSE(Parse({"dev", "recv", remote + "R", "b"}, &o, &error));
}

}  // namespace
}  // namespace dockterm
