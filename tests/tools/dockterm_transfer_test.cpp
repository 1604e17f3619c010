// The real simulator's send, dbin and recv on a pseudo-terminal. The test plays the PC: it
// answers the command packet itself, reads the ACK, and then hands the line to lrzsz's rx or
// sx for the XMODEM part, so that the block protocol is checked against an implementation
// that is not ours. The failure paths use a hand-written PC, which can misbehave on cue.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "dockterm/xmodem.h"
#include "lrzsz_peer.h"
#include "support/process.h"
#include "support/pty.h"
#include "support/temp_dir.h"
#include "dockterm_command.h"

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing_support::Child;
using testing_support::Dockterm;
using testing_support::kDockterm;
using testing_support::LrzszPeer;
using testing_support::PtyPair;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {


// The same call with the simulator's standard error in a file.
std::vector<std::string> WithStderr(const std::string& path, std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$@\" 2>\"$0\"", path});
  return argv;
}

// Every byte value, in no order a block boundary would hide: XON, XOFF, CR, 0x1A (the usual
// fill byte) and 0x00 (ours) all turn up.
std::string RandomBytes(size_t n) {
  std::mt19937 gen(static_cast<unsigned>(n));
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

unsigned char Sum(const std::string& bytes) {
  unsigned sum = 0;
  for (char c : bytes) sum += static_cast<unsigned char>(c);
  return static_cast<unsigned char>(sum);
}

std::string Packet(const std::string& body) { return "\x02" + body + static_cast<char>(Sum(body)); }

// A reply: STX, status digit, text, and the sum of digit and text.
std::string Reply(char status, const std::string& text) {
  std::string body = status + text;
  return "\x02" + body + static_cast<char>(Sum(body));
}

// The PC's end of the line. The test also holds the slave open, so that the master neither
// reads a hang-up before the simulator has opened its end nor after it has closed it.
class Pc {
 public:
  Pc() : keep_(::open(pty_.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    EXPECT_TRUE(keep_);
  }
  const std::string& device() const { return pty_.slave_path(); }
  int master() const { return pty_.master(); }
  std::string Receive(size_t n) { return pty_.Read(n, 10s, 1s); }
  bool Quiet() { return pty_.Read(64, 400ms, 100ms).empty(); }
  void Answer(const std::string& bytes) { pty_.Write(bytes); }
  void HangUp() { pty_.CloseMaster(); }

  // The command packet, the reply, and the ACK that must follow it.
  void Open(const std::string& body, const std::string& reply) {
    EXPECT_EQ(Receive(body.size() + 2), Packet(body));
    Answer(reply);
    EXPECT_EQ(Receive(1), "\x06");
  }

 private:
  PtyPair pty_;
  base::UniqueFd keep_;
};

// The names in the directory, to see that no temporary file was left behind.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool HaveLrzsz() {
  bool found = ::access("/usr/bin/sx", X_OK) == 0 && ::access("/usr/bin/rx", X_OK) == 0;
  if (!found) ADD_FAILURE() << "lrzsz (sx, rx) is not installed; tools/setup-build installs it";
  return found;
}

size_t Blocks128(size_t n) { return (n + 127) / 128; }

struct SendCase {
  std::string verb;  // send or dbin
  std::vector<std::string> options;
  std::vector<std::string> rx;  // rx's arguments before the file name
  size_t size;
  size_t blocks;
  std::string mode;  // as reported
};

// Runs one send against rx and checks that the file arrives whole. rx cannot know the size,
// so it keeps the zero fill up to the last 128-byte boundary.
void SendToRx(const SendCase& c) {
  SCOPED_TRACE(c.verb + " " + std::to_string(c.size) + " bytes, mode " + c.mode);
  TempDir dir;
  const std::string data = RandomBytes(c.size);
  WriteFile(dir / "local.bin", data);
  Pc pc;
  std::vector<std::string> args = c.options;
  args.insert(args.end(), {pc.device(), c.verb, dir / "local.bin", "R.BIN"});
  Child dockterm(Dockterm(args));
  std::string verb = c.verb == "send" ? "SEND" : "DBIN";
  pc.Open(verb + ",R.BIN," + std::to_string(c.size), Reply('0', ""));
  std::vector<std::string> rx = {"rx"};
  rx.insert(rx.end(), c.rx.begin(), c.rx.end());
  rx.insert(rx.end(), {"-b", "-y", "out.bin"});
  LrzszPeer peer(pc.master(), dir.path(), rx);
  EXPECT_EQ(peer.Wait(60s), 0) << peer.messages();
  EXPECT_EQ(dockterm.Wait(20s), 0);
  EXPECT_EQ(dockterm.output(), "reply STX status=0 text=\"\" checksum=ok\nsent ACK\n" + c.verb +
                                   " ok bytes=" + std::to_string(c.size) + " blocks=" +
                                   std::to_string(c.blocks) + " mode=" + c.mode + "\n");
  std::string out = ReadFile(dir / "out.bin");
  EXPECT_EQ(out.size(), Blocks128(c.size) * 128);
  EXPECT_TRUE(out.substr(0, c.size) == data) << "the data differs";
  EXPECT_EQ(out.substr(std::min(out.size(), c.size)),
            std::string(out.size() - std::min(out.size(), c.size), '\0'));
}

TEST(DocktermTransfer, SendsIn1kBlocksThatRxReceivesIntact) {
  if (!HaveLrzsz()) return;
  // 1 KiB blocks while 1024 bytes remain, then 128-byte ones; 300 KiB wraps the block number.
  auto blocks = [](size_t n) { return n / 1024 + Blocks128(n % 1024); };
  for (size_t size : {0, 1000, 2900, 3000, 300 * 1024 + 5}) {
    SendToRx({"send", {}, {"-c"}, size, blocks(size), "crc1k"});
  }
  SendToRx({"dbin", {}, {"-c"}, 3000, blocks(3000), "crc1k"});
}

TEST(DocktermTransfer, SendsIn128ByteBlocksWithCrcOrChecksum) {
  if (!HaveLrzsz()) return;
  const SendCase cases[] = {
      // --ack is for packets typed as such: the transfer still sends one ACK only.
      {"send", {"--ack", "--mode", "crc128"}, {"-c"}, 1000, 8, "crc128"},
      {"send", {"--mode=crc128"}, {"-c"}, 40000, 313, "crc128"},
      // rx without -c starts with NAK: checksum mode, whatever mode was asked for.
      {"send", {}, {}, 3000, 24, "checksum"},
      {"send", {"--mode", "checksum"}, {}, 2900, 23, "checksum"},
  };
  for (const SendCase& c : cases) SendToRx(c);
}

struct RecvCase {
  std::vector<std::string> options;
  std::vector<std::string> sx;  // sx's arguments before the file name
  size_t size;
  std::string mode;
};

void ReceiveFromSx(const RecvCase& c) {
  SCOPED_TRACE(std::to_string(c.size) + " bytes, mode " + c.mode +
               (c.sx.empty() ? "" : " sx " + c.sx[0]));
  TempDir dir;
  const std::string data = RandomBytes(c.size);
  WriteFile(dir / "remote.bin", data);
  Pc pc;
  std::vector<std::string> args = c.options;
  args.insert(args.end(), {pc.device(), "recv", "REMOTE.BIN", dir / "got.bin"});
  Child dockterm(Dockterm(args));
  pc.Open("RECV,REMOTE.BIN", Reply('0', std::to_string(c.size)));
  std::vector<std::string> sx = {"sx"};
  sx.insert(sx.end(), c.sx.begin(), c.sx.end());
  sx.push_back("remote.bin");
  LrzszPeer peer(pc.master(), dir.path(), sx);
  EXPECT_EQ(peer.Wait(60s), 0) << peer.messages();
  EXPECT_EQ(dockterm.Wait(20s), 0);
  const std::string& out = dockterm.output();
  const std::string head = "reply STX status=0 text=\"" + std::to_string(c.size) +
                           "\" checksum=ok\nsent ACK\nrecv ok bytes=" + std::to_string(c.size) +
                           " blocks=";
  EXPECT_EQ(out.substr(0, head.size()), head) << out;
  EXPECT_TRUE(out.ends_with(" mode=" + c.mode + "\n")) << out;
  // sx fills the last block with 0x1A; the size from the reply cuts it off.
  EXPECT_TRUE(ReadFile(dir / "got.bin") == data) << "the data differs";
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"got.bin", "remote.bin"}));
}

TEST(DocktermTransfer, ReceivesWhatSxSendsCutToTheAnnouncedSize) {
  if (!HaveLrzsz()) return;
  for (size_t size : {0, 1000, 2900, 3000, 300 * 1024 + 5}) {
    ReceiveFromSx({{}, {"-k"}, size, "crc"});
  }
  const RecvCase cases[] = {
      {{}, {}, 3000, "crc"},
      {{"--mode", "crc128"}, {"-k"}, 2900, "crc"},
      {{"--mode", "checksum"}, {}, 1000, "checksum"},
      {{"--mode", "checksum"}, {"-k"}, 3000, "checksum"},
  };
  for (const RecvCase& c : cases) ReceiveFromSx(c);
}

// The fault options reach the block code, rx recovers from them, and --verbose shows each
// block and its answer.
TEST(DocktermTransfer, RxRecoversFromTheFaultPlanAndTheLogShowsIt) {
  if (!HaveLrzsz()) return;
  TempDir dir;
  const std::string data = RandomBytes(5000);
  WriteFile(dir / "local.bin", data);
  Pc pc;
  Child dockterm(
      WithStderr(dir / "log", Dockterm({"--verbose", "--corrupt-block", "2", "--repeat-block", "3",
                                        pc.device(), "send", dir / "local.bin", "R.BIN"})));
  pc.Open("SEND,R.BIN,5000", Reply('0', ""));
  LrzszPeer peer(pc.master(), dir.path(), {"rx", "-c", "-b", "-y", "out.bin"});
  EXPECT_EQ(peer.Wait(60s), 0) << peer.messages();
  EXPECT_EQ(dockterm.Wait(20s), 0);
  EXPECT_TRUE(dockterm.output().ends_with("\nsend ok bytes=5000 blocks=12 mode=crc1k\n"))
      << dockterm.output();
  EXPECT_TRUE(ReadFile(dir / "out.bin").substr(0, 5000) == data);
  const std::string log = ReadFile(dir / "log");
  for (const char* line : {
           "dockterm: block 1 number=1 size=1024 try=1 answer=ACK\n",
           "dockterm: block 2 number=2 size=1024 try=1 corrupted answer=NAK\n",
           "dockterm: block 2 number=2 size=1024 try=2 answer=ACK\n",
           "dockterm: block 3 number=3 size=1024 try=1 answer=ACK\n"
           "dockterm: repeating block 3 (fault plan)\n"
           "dockterm: block 3 number=3 size=1024 try=1 answer=ACK\n",
           "dockterm: block 5 number=5 size=128 try=1 answer=ACK\n",
           "dockterm: EOT try=1 answer=ACK\n",
       }) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "in\n" << log;
  }
}

TEST(DocktermTransfer, RunsTransfersAsScriptSteps) {
  if (!HaveLrzsz()) return;
  TempDir dir;
  const std::string data = RandomBytes(2000);
  WriteFile(dir / "local.bin", data);
  // The pause lets rx exit before the test takes the line back: bytes the simulator sent
  // while rx was on its way out would go to rx and be lost. A PC too needs a moment between
  // the end of a transfer and the next packet.
  WriteFile(dir / "steps.txt", "send " + dir / "local.bin" + " R.BIN\n" + "sleep 1000\n" +
                                   "recv R.BIN " + dir / "back.bin\n");
  Pc pc;
  Child dockterm(Dockterm({"--mode", "crc128", pc.device(), "--script", dir / "steps.txt"}));
  pc.Open("SEND,R.BIN,2000", Reply('0', ""));
  {
    LrzszPeer rx(pc.master(), dir.path(), {"rx", "-c", "-b", "-y", "pc.bin"});
    EXPECT_EQ(rx.Wait(60s), 0) << rx.messages();
  }
  // The PC keeps what rx stored, fill included, and sends it back announcing 2000 bytes.
  pc.Open("RECV,R.BIN", Reply('0', "2000"));
  LrzszPeer sx(pc.master(), dir.path(), {"sx", "pc.bin"});
  EXPECT_EQ(sx.Wait(60s), 0) << sx.messages();
  EXPECT_EQ(dockterm.Wait(20s), 0);
  EXPECT_EQ(dockterm.output(), "> send " + dir / "local.bin" + " R.BIN\n" +
                                   "reply STX status=0 text=\"\" checksum=ok\nsent ACK\n"
                                   "send ok bytes=2000 blocks=16 mode=crc128\n"
                                   "> sleep 1000\n"
                                   "> recv R.BIN " +
                                   dir / "back.bin\n" +
                                   "reply STX status=0 text=\"2000\" checksum=ok\nsent ACK\n"
                                   "recv ok bytes=2000 blocks=16 mode=crc\n");
  EXPECT_TRUE(ReadFile(dir / "back.bin") == data);
}

struct FailureCase {
  const char* name;
  std::vector<std::string> options;
  std::string reply;
  // After the ACK (when the reply calls for one): what the PC does.
  std::function<void(Pc&)> then;
  int status;
  std::string last_line;  // DEVICE stands for the line's path
};

// The output's last line, with the device's path put back as DEVICE.
std::string LastLine(const std::string& out, const std::string& device) {
  std::string line = out.substr(out.rfind('\n', out.size() - 2) + 1);
  if (!line.empty()) line.pop_back();
  for (size_t at; (at = line.find(device)) != std::string::npos;)
    line.replace(at, device.size(), "DEVICE");
  return line;
}

TEST(DocktermTransfer, ReportsASendThatFailsWithTheRightStatus) {
  const FailureCase cases[] = {
      {"refused",
       {},
       Reply('1', " R.BIN CANNOT CREATE"),
       nullptr,
       1,
       "send failed: the PC refused: R.BIN CANNOT CREATE"},
      {"verb unknown", {}, "\x18", nullptr, 1, "send failed: the PC does not know the verb (CAN)"},
      {"busy",
       {},
       "\x06"
       "8BUSY"
       "\x7B"s,
       nullptr,
       1,
       "send failed: the PC is busy"},
      {"bad checksum",
       {},
       "\x02"
       "0"
       "\x31"s,
       nullptr,
       1,
       "send failed: the reply's checksum is wrong"},
      {"no reply", {"--timeout", "300"}, "", nullptr, 2, "send failed: no reply"},
      {"the PC cancels",
       {},
       Reply('0', ""),
       [](Pc& pc) {
         pc.Answer("C");
         EXPECT_EQ(pc.Receive(1029).size(), 1029u);
         pc.Answer("\x18\x18");
       },
       1,
       "send failed: the PC cancelled at block 1"},
      {"the simulator cancels",
       {"--cancel-after", "1"},
       Reply('0', ""),
       [](Pc& pc) {
         pc.Answer("C");
         EXPECT_EQ(pc.Receive(1029).size(), 1029u);
         pc.Answer("\x06");
         EXPECT_EQ(pc.Receive(2), "\x18\x18");
       },
       1,
       "send failed: cancelled after block 1 (fault plan)"},
      {"the line hangs up",
       {},
       Reply('0', ""),
       [](Pc& pc) {
         pc.Answer("C");
         EXPECT_EQ(pc.Receive(1029).size(), 1029u);
         pc.HangUp();
       },
       2,
       "send failed: DEVICE hung up"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "local.bin", RandomBytes(3000));
    Pc pc;
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {pc.device(), "send", dir / "local.bin", "R.BIN"});
    Child dockterm(Dockterm(args));
    EXPECT_EQ(pc.Receive(17), Packet("SEND,R.BIN,3000"));
    pc.Answer(c.reply);
    if (c.then) {
      EXPECT_EQ(pc.Receive(1), "\x06");
      c.then(pc);
    } else {
      EXPECT_TRUE(pc.Quiet()) << "nothing may follow a reply that refuses";
    }
    EXPECT_EQ(dockterm.Wait(20s), c.status);
    EXPECT_EQ(LastLine(dockterm.output(), pc.device()), c.last_line) << dockterm.output();
  }
}

TEST(DocktermTransfer, RefusesToSendAFileItCannotReadWithoutTouchingTheLine) {
  TempDir dir;
  Pc pc;
  for (const std::string& local : {dir / "absent.bin", dir.path()}) {
    Child dockterm(Dockterm({pc.device(), "send", local, "R.BIN"}));
    EXPECT_EQ(dockterm.Wait(10s), 2);
    EXPECT_EQ(dockterm.output().rfind("send failed: ", 0), 0u) << dockterm.output();
    EXPECT_NE(dockterm.output().find(local), std::string::npos) << dockterm.output();
  }
  EXPECT_TRUE(pc.Quiet());
}

// However a receive fails, an earlier file of the same name stays as it was, and the
// temporary file is gone.
TEST(DocktermTransfer, KeepsAnEarlierFileWhenAReceiveFails) {
  const std::string block1 =
      dockterm::BuildBlock(1, RandomBytes(128), dockterm::kSmallBlock, dockterm::Check::kCrc);
  const FailureCase cases[] = {
      {"not found",
       {},
       Reply('1', " REMOTE.BIN FILE NOT FOUND"),
       nullptr,
       1,
       "recv failed: the PC refused: REMOTE.BIN FILE NOT FOUND"},
      {"no size in the reply",
       {},
       Reply('0', "12a"),
       nullptr,
       1,
       "recv failed: the reply's text is not a file size: \"12a\""},
      {"the PC cancels",
       {},
       Reply('0', "300"),
       [](Pc& pc) {
         EXPECT_EQ(pc.Receive(1), "C");
         pc.Answer("\x18\x18");
       },
       1,
       "recv failed: the PC cancelled"},
      {"the PC stops early",
       {"--mode", "crc128"},
       Reply('0', "300"),
       [&block1](Pc& pc) {
         EXPECT_EQ(pc.Receive(1), "C");
         pc.Answer(block1);
         EXPECT_EQ(pc.Receive(1), "\x06");
         pc.Answer("\x04");
         EXPECT_EQ(pc.Receive(1), "\x06");
       },
       1,
       "recv failed: the PC sent 128 bytes of the 300 it announced"},
      {"the line hangs up",
       {},
       Reply('0', "300"),
       [&block1](Pc& pc) {
         EXPECT_EQ(pc.Receive(1), "C");
         pc.Answer(block1);
         EXPECT_EQ(pc.Receive(1), "\x06");
         pc.HangUp();
       },
       2,
       "recv failed: DEVICE hung up"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "got.bin", "earlier");
    Pc pc;
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {pc.device(), "recv", "REMOTE.BIN", dir / "got.bin"});
    Child dockterm(Dockterm(args));
    EXPECT_EQ(pc.Receive(17), Packet("RECV,REMOTE.BIN"));
    pc.Answer(c.reply);
    if (c.then) {
      EXPECT_EQ(pc.Receive(1), "\x06");
      c.then(pc);
    } else {
      EXPECT_TRUE(pc.Quiet()) << "no ACK after a reply that refuses";
    }
    EXPECT_EQ(dockterm.Wait(20s), c.status);
    EXPECT_EQ(LastLine(dockterm.output(), pc.device()), c.last_line) << dockterm.output();
    EXPECT_EQ(ReadFile(dir / "got.bin"), "earlier");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"got.bin"});
  }
}

// The PC's receiver must see a sender that stalls, not one that hangs up: the line stays
// open for a while, and the exit status is that of a time-out.
TEST(DocktermTransfer, FallsSilentAfterABlockWhenTold) {
  TempDir dir;
  WriteFile(dir / "local.bin", RandomBytes(3000));
  Pc pc;
  Child dockterm(
      Dockterm({"--silent-after", "1", pc.device(), "send", dir / "local.bin", "R.BIN"}));
  pc.Open("SEND,R.BIN,3000", Reply('0', ""));
  pc.Answer("C");
  EXPECT_EQ(pc.Receive(1029).size(), 1029u);
  auto acked = std::chrono::steady_clock::now();
  pc.Answer("\x06");
  EXPECT_TRUE(pc.Quiet());
  EXPECT_EQ(dockterm.Wait(20s), 2);
  EXPECT_GE(std::chrono::steady_clock::now() - acked, 2900ms);
  EXPECT_TRUE(
      dockterm.output().ends_with("\nsend failed: fell silent after block 1 (fault plan)\n"))
      << dockterm.output();
}

TEST(DocktermTransfer, RefusesBadTransferCallsWithoutTouchingTheLine) {
  Pc pc;
  const std::vector<std::vector<std::string>> calls = {
      {kDockterm, pc.device(), "send", "only-one"},
      {kDockterm, pc.device(), "recv", "A", "b", "c"},
      {kDockterm, pc.device(), "send", "a", "R,X"},
      {kDockterm, "--mode", "crc", pc.device(), "send", "a", "R"},
      {kDockterm, "--repeat-block", "1", pc.device(), "recv", "R", "b"},
      {kDockterm, "--corrupt-block", "0", pc.device(), "send", "a", "R"},
  };
  for (const auto& argv : calls) {
    Child child(argv);
    EXPECT_EQ(child.Wait(10s), 2) << argv[2] << " " << argv[3];
    EXPECT_EQ(child.output(), "");
  }
  EXPECT_TRUE(pc.Quiet());
}

}  // namespace
