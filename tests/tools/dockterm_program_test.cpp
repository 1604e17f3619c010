// The real simulator on a pseudo-terminal, with the test playing the PC on the master: the
// exact bytes it sends, the line it prints for each kind of answer, and its exit status.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "support/process.h"
#include "support/pty.h"
#include "support/temp_dir.h"
#include "dockterm_command.h"

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing_support::Child;
using testing_support::Dockterm;
using testing_support::kDockterm;
using testing_support::PtyPair;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {


// The PC's end of the line. The test also holds the slave open, so that the master neither
// reads a hang-up before the simulator has opened its end nor after it has closed it.
class Pc {
 public:
  // pty_ is declared before keep_, as its slave path must exist for this open. O_NOCTTY keeps the
  // slave from becoming the test's controlling terminal.
  Pc() : keep_(::open(pty_.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    EXPECT_TRUE(keep_);
  }
  const std::string& device() const { return pty_.slave_path(); }
  // The next n bytes the simulator sends.
  std::string Receive(size_t n) { return pty_.Read(n, 10s, 1s); }
  // True when the simulator sends nothing more for a while.
  bool Quiet() { return pty_.Read(64, 400ms, 100ms).empty(); }
  void Answer(const std::string& bytes) { pty_.Write(bytes); }
  void HangUp() { pty_.CloseMaster(); }

 private:
  PtyPair pty_;
  base::UniqueFd keep_;
};

struct AnswerCase {
  const char* name;
  std::string answer;
  std::string line;
  int status;
};

// A request is STX, the body and a checksum, the low byte of the sum of the body's bytes: VERSION
// adds up to 0x226, so 0x26 follows it. In an STX or ACK answer the status digit counts in the sum
// too: 0V5.05 gives 0x14E, hence 4E. The exit status is 0 for the good STX and for the ACK, even
// with its status 8, and 1 for the other answers.
TEST(DocktermProgram, SendsTheVersionRequestAndShowsEachKindOfAnswer) {
  // The literals are split after \x02 because a hex escape takes every hex digit that follows:
  // "\x020" would be one escape.
  const AnswerCase cases[] = {
      {"version", "\x02" "0V5.05" "\x4E"s, R"(reply STX status=0 text="V5.05" checksum=ok)", 0},
      {"bad checksum", "\x02" "0V5.05" "\x4F"s,
       R"(reply STX status=0 text="V5.05" checksum=bad got=4F want=4E)", 1},
      {"failure", "\x02" "1CHECK SUM ERROR" "\x4E"s,
       R"(reply STX status=1 text="CHECK SUM ERROR" checksum=ok)", 1},
      {"can", "\x18"s, "reply CAN", 1},
      {"nak", "\x15"s, "reply NAK", 1},
      {"busy", "\x06" "8BUSY" "\x7B"s, R"(reply ACK status=8 text="BUSY" checksum=ok)", 0},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    Pc pc;
    Child child(Dockterm({pc.device(), "VERSION"}));
    EXPECT_EQ(pc.Receive(9), "\x02VERSION\x26"s);
    pc.Answer(c.answer);
    EXPECT_EQ(child.Wait(10s), c.status);
    EXPECT_EQ(child.output(), c.line + "\n");
    EXPECT_TRUE(pc.Quiet());
  }
}

TEST(DocktermProgram, FramesFieldsAndTheEmptyBody) {
  // The s suffix keeps the zero byte: an empty body sums to 0, so its packet is 02 00, which a
  // plain literal would cut after the first byte.
  const std::pair<std::string, std::string> cases[] = {
      {"CWD,+/tmp", "\x02" "CWD,+/tmp" "\xB5"s},
      {"", "\x02\x00"s},
  };
  for (const auto& [body, bytes] : cases) {
    Pc pc;
    Child child(Dockterm({pc.device(), body}));
    EXPECT_EQ(pc.Receive(bytes.size()), bytes);
    EXPECT_TRUE(pc.Quiet());
    // A good reply without text: status 0, then 0x30 as the sum of the status digit alone.
    pc.Answer("\x02\x30\x30");
    EXPECT_EQ(child.Wait(10s), 0);
    EXPECT_EQ(child.output(), "reply STX status=0 text=\"\" checksum=ok\n");
  }
}

TEST(DocktermProgram, GivesUpAfterTheTimeOutWhenThePcStaysSilent) {
  Pc pc;
  auto start = std::chrono::steady_clock::now();
  Child child({kDockterm, "--timeout", "400", pc.device(), "VERSION"});
  EXPECT_EQ(pc.Receive(9), "\x02VERSION\x26"s);
  EXPECT_EQ(child.Wait(10s), 2);
  // The clock starts before the program does, so start-up only adds to the 400 ms; the bound
  // leaves 10 ms of slack.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 390ms);
  EXPECT_EQ(child.output(), "reply none\n");
}

TEST(DocktermProgram, EndsAtOnceWhenTheLineHangsUp) {
  Pc pc;
  Child child({kDockterm, "--timeout", "60000", pc.device(), "VERSION"});
  EXPECT_EQ(pc.Receive(9), "\x02VERSION\x26"s);
  pc.HangUp();
  // Far below the time-out of 60 s, so only noticing the hang-up can end the program in time. It
  // exits with 2 as on silence, but prints no reply line.
  EXPECT_EQ(child.Wait(20s), 2);
  EXPECT_EQ(child.output(), "");
}

struct AckCase {
  const char* body;
  std::string answer;
  std::string output;
  int status;
  bool acked;
};

// With --ack the good RECV reply is acknowledged; a RECV that fails gets no ACK, nor does a good
// VERSION reply.
TEST(DocktermProgram, AcksOnlyTheRepliesThatOpenATransfer) {
  const AckCase cases[] = {
      {"RECV,data.txt", "\x02" "0123" "\xC6"s,
       "reply STX status=0 text=\"123\" checksum=ok\nsent ACK\n", 0, true},
      {"RECV,data.txt", "\x02" "1 /tmp/x FILE NOT FOUND" "\x65"s,
       "reply STX status=1 text=\" /tmp/x FILE NOT FOUND\" checksum=ok\n", 1, false},
      {"VERSION", "\x02" "0V5.05" "\x4E"s, "reply STX status=0 text=\"V5.05\" checksum=ok\n", 0,
       false},
  };
  for (const AckCase& c : cases) {
    SCOPED_TRACE(c.body);
    Pc pc;
    Child child(Dockterm({"--ack", pc.device(), c.body}));
    std::string body = c.body;
    std::string packet = pc.Receive(body.size() + 2);
    // Ends the test on a short packet, as substr(1) throws on an empty string. The 2 extra bytes
    // are STX and the checksum.
    ASSERT_EQ(packet.size(), body.size() + 2);
    EXPECT_EQ(packet.substr(1, body.size()), body);
    pc.Answer(c.answer);
    EXPECT_EQ(child.Wait(10s), c.status);
    EXPECT_EQ(child.output(), c.output);
    if (c.acked) {
      EXPECT_EQ(pc.Receive(1), "\x06");
    }
    EXPECT_TRUE(pc.Quiet());
  }
}

// Comment and blank lines leave no trace in the output; the other lines are echoed after "> ". The
// exit status 1 comes from the CAN that answers BOGUS: the script goes on past it, and the good
// CWD reply at the end does not reset it to 0.
TEST(DocktermProgram, RunsAScriptToTheEndAndExitsWithTheFirstFailure) {
  TempDir dir;
  WriteFile(dir / "calls.txt",
            "# a call\n"
            "VERSION\n"
            "\n"
            "raw 2b 2b 2b\n"
            "sleep 50\n"
            "BOGUS,1\n"
            "ack\n"
            "CWD,+/tmp\n");
  Pc pc;
  Child child({kDockterm, "--timeout", "1500", "--gap", "100", pc.device(), "--script",
               dir / "calls.txt"});
  EXPECT_EQ(pc.Receive(9), "\x02VERSION\x26"s);
  pc.Answer("\x02" "0V5.05" "\x4E"s);
  EXPECT_EQ(pc.Receive(3), "+++");  // the PC answers "+++" with silence
  EXPECT_EQ(pc.Receive(9), "\x02" "BOGUS,1" "\xDD"s);
  pc.Answer("\x18");
  EXPECT_EQ(pc.Receive(1), "\x06");
  EXPECT_EQ(pc.Receive(11), "\x02" "CWD,+/tmp" "\xB5"s);
  pc.Answer("\x02\x30\x30");
  EXPECT_EQ(child.Wait(10s), 1);
  EXPECT_EQ(child.output(),
            "> VERSION\n"
            "reply STX status=0 text=\"V5.05\" checksum=ok\n"
            "> raw 2b 2b 2b\n"
            "reply none\n"
            "> sleep 50\n"
            "> BOGUS,1\n"
            "reply CAN\n"
            "> ack\n"
            "sent ACK\n"
            "> CWD,+/tmp\n"
            "reply STX status=0 text=\"\" checksum=ok\n");
}

TEST(DocktermProgram, StopsAScriptAtTheFirstFailureWhenAsked) {
  TempDir dir;
  WriteFile(dir / "calls.txt", "BOGUS\nVERSION\n");
  Pc pc;
  Child child(Dockterm({"--stop-on-error", pc.device(), "--script", dir / "calls.txt"}));
  EXPECT_EQ(pc.Receive(7), "\x02" "BOGUS" "\x80"s);
  pc.Answer("\x15");
  EXPECT_EQ(child.Wait(10s), 1);
  EXPECT_EQ(child.output(), "> BOGUS\nreply NAK\n");
  EXPECT_TRUE(pc.Quiet());
}

// Bytes that come after a reply has ended must not be taken for the start of the next one.
TEST(DocktermProgram, ReadsAScriptFromStandardInputAndShowsLateBytes) {
  TempDir dir;
  WriteFile(dir / "calls.txt", "VERSION\nsleep 1500\nVERSION\n");
  Pc pc;
  // exec puts the simulator in the shell's place, so child gets its exit status directly; $0, $1
  // and $2 are the program, the device and the script file.
  Child child({"/bin/sh", "-c", "exec \"$0\" --gap 100 \"$1\" --script - < \"$2\"", kDockterm,
               pc.device(), dir / "calls.txt"});
  EXPECT_EQ(pc.Receive(9), "\x02VERSION\x26"s);
  pc.Answer("\x02" "0V5.05" "\x4E"s);
  // 400 ms is past the 100 ms gap that ends the first reply and well inside the sleep of 1500 ms,
  // so the next byte belongs to no request. Taken as an answer it would show as "reply NAK".
  std::this_thread::sleep_for(400ms);
  pc.Answer("\x15");
  EXPECT_EQ(pc.Receive(9), "\x02VERSION\x26"s);
  pc.Answer("\x02" "0V5.05" "\x4E"s);
  EXPECT_EQ(child.Wait(10s), 0);
  EXPECT_EQ(child.output(),
            "> VERSION\n"
            "reply STX status=0 text=\"V5.05\" checksum=ok\n"
            "> sleep 1500\n"
            "> VERSION\n"
            "late bytes=\"\\x15\"\n"
            "reply STX status=0 text=\"V5.05\" checksum=ok\n");
}

TEST(DocktermProgram, DumpsTheBytesOnStandardErrorWhenVerbose) {
  Pc pc;
  // 2>&1 puts the dump into the output() checked below, along with the reply line. The texts are
  // searched for one by one, so their order does not matter.
  Child child({"/bin/sh", "-c", "exec \"$0\" --verbose --gap 100 \"$1\" VERSION 2>&1",
               kDockterm, pc.device()});
  EXPECT_EQ(pc.Receive(9), "\x02VERSION\x26"s);
  pc.Answer("\x02" "0V5.05" "\x4E"s);
  EXPECT_EQ(child.Wait(10s), 0);
  const std::string& out = child.output();
  EXPECT_NE(out.find("dockterm: out 02 56 45 52 53 49 4F 4E 26 "), std::string::npos) << out;
  EXPECT_NE(out.find("dockterm: in  02 30 56 35 2E 30 35 4E "), std::string::npos) << out;
  EXPECT_NE(out.find("reply STX status=0 text=\"V5.05\" checksum=ok\n"), std::string::npos);
}

// Each bad call must end with status 2, leave output() empty and send nothing. The slip in
// typo.txt is on its second line, so the script must be checked as a whole before the valid
// VERSION above it is sent.
TEST(DocktermProgram, RefusesBadCallsWithoutTouchingTheLine) {
  TempDir dir;
  WriteFile(dir / "plain", "x");
  WriteFile(dir / "typo.txt", "VERSION\nslep 100\n");
  Pc pc;
  const std::vector<std::vector<std::string>> calls = {
      {kDockterm},
      {kDockterm, pc.device()},
      {kDockterm, "--bogus", pc.device(), "VERSION"},
      {kDockterm, "--baud", "12345", pc.device(), "VERSION"},
      {kDockterm, dir / "absent", "VERSION"},
      {kDockterm, dir / "plain", "VERSION"},
      {kDockterm, pc.device(), "--script", dir / "typo.txt"},
      {kDockterm, pc.device(), "--script", dir / "absent.txt"},
      {kDockterm, pc.device(), std::string(127, 'A')},
  };
  for (const auto& argv : calls) {
    std::string shown;
    for (const std::string& a : argv) shown.append(" ").append(a, 0, 20);
    Child child(argv);
    EXPECT_EQ(child.Wait(10s), 2) << shown;
    EXPECT_EQ(child.output(), "") << shown;
  }
  // One check serves all the calls: bytes that any of them had sent would still wait in the
  // pseudo-terminal.
  EXPECT_TRUE(pc.Quiet());

  Child help({kDockterm, "--help"});
  EXPECT_EQ(help.Wait(10s), 0);
  EXPECT_EQ(help.output().rfind("Usage: dockterm [options] DEVICE VERB[,FIELD...]\n", 0), 0u);
  EXPECT_NE(help.output().find("--script FILE"), std::string::npos);
}

}  // namespace
