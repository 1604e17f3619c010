// A line whose cradle sits on the network: ser2net serves the PC's end of a line of two
// linked pseudo-terminals on loopback, the program reaches it as commdevice=tcp://..., and
// dockterm plays the terminal on the other end.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <ostream>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "dockterm_line.h"
#include "support/eventually.h"
#include "support/faulty_line.h"
#include "support/ftp_server.h"
#include "support/rfc2217_server.h"
#include "support/ser2net_server.h"
#include "support/text_count.h"

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

// Data that is mostly 0xFF, the Telnet escape byte, with a little else between.
std::string FfHeavy(size_t n, unsigned seed) {
  std::string s(n, '\xff');
  unsigned x = seed;
  for (size_t i = 0; i < n; i += 3) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

const char* const kVersionReply = "reply STX status=0 text=\"V5.05\" checksum=ok";

// One form of the device and the ser2net accepter that serves it.
struct Form {
  const char* scheme;
  const char* accepter;
};

void PrintTo(const Form& form, std::ostream* os) { *os << form.scheme; }

class NetCradle : public DocktermLine, public ::testing::WithParamInterface<Form> {
 protected:
  void SetUp() override {
    if (!Ser2netInstalled()) GTEST_SKIP() << "ser2net is not installed";
    DocktermLine::SetUp();
    pc_end_ = device_;
    server_ = std::make_unique<Ser2netServer>(device_, GetParam().accepter);
    device_ = std::string(GetParam().scheme) + "://127.0.0.1:" + std::to_string(server_->port());
    // The wait between connects is shrunk as the USB cradle's probe is.
    timings_ = "line.usb_probe=200";
  }
  // Asks until the line answers again (after a reconnect): true when it did within timeout.
  bool AnswersAgain(std::chrono::seconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      std::string out;
      if (Dockterm({"--timeout", "1500", "VERSION"}, &out) == 0 &&
          out.find(kVersionReply) != std::string::npos)
        return true;
    }
    return false;
  }

  std::unique_ptr<Ser2netServer> server_;
  std::string pc_end_;  // the pseudo-terminal that ser2net serves
};

TEST_P(NetCradle, WholeSession) {
  Start();
  EXPECT_NE(Output().find("COMMPORT = " + device_), std::string::npos) << Output();
  std::string out;
  EXPECT_EQ(Dockterm({"VERSION"}, &out), 0);
  EXPECT_NE(out.find(kVersionReply), std::string::npos) << out << Output();
  EXPECT_EQ(Dockterm({"DIR,list.txt"}, &out), 0);
  EXPECT_NE(out.find("status=0"), std::string::npos) << out;
  EXPECT_NE(out.find(" COUNT "), std::string::npos) << out;

  // Both ways, 1K blocks and 128-byte ones, sizes that end mid-block.
  const struct {
    size_t size;
    const char* mode;
  } cases[] = {{3000, "crc1k"}, {1000, "crc128"}, {2900, "crc1k"}};
  unsigned seed = 1;
  for (const auto& c : cases) {
    const std::string file = FfHeavy(c.size, seed++);
    WriteFile(home_ / "local.bin", file);
    EXPECT_EQ(Dockterm({"--mode", c.mode, "send", home_ / "local.bin", "in.bin"}, &out), 0)
        << out << Output();
    ASSERT_TRUE(SeeOutput("RECV SUCCESSFUL")) << Output();
    EXPECT_TRUE(ReadFile(home_ / "in.bin") == file) << c.size << " " << c.mode;
    EXPECT_EQ(Dockterm({"--mode", c.mode, "recv", "in.bin", home_ / "got.bin"}, &out), 0)
        << out;
    EXPECT_TRUE(ReadFile(home_ / "got.bin") == file) << c.size << " " << c.mode;
  }

  // The FTP relay over the same line: the last file received to the test FTP server on
  // loopback and fetched back under another name.
  FtpServer ftp;
  const std::string received = ReadFile(home_ / "in.bin");
  const struct {
    std::string body;
    std::string reply;
  } relay[] = {
      {"FTP,OPEN,127.0.0.1,dock,dock,1," + std::to_string(ftp.port()), "FTP OPEN SUCCESSFUL ^"},
      {"FTP,SEND,in.bin", "FTP SEND SUCCESSFUL"},
      {"FTP,RECV,fetched.bin,in.bin", "FTP RECV SUCCESSFUL"},
  };
  for (const auto& step : relay) {
    EXPECT_EQ(Dockterm({step.body}, &out), 0) << step.body << "\n" << out << Output();
    EXPECT_NE(out.find("status=0 text=\"" + step.reply + "\""), std::string::npos)
        << step.body << "\n" << out << Output();
  }
  EXPECT_TRUE(ReadFile(ftp.root() + "in.bin") == received) << "the file on the server";
  EXPECT_TRUE(ReadFile(home_ / "fetched.bin") == received) << "the file fetched back";
  EXPECT_EQ(Dockterm({"FTP,CLOSE"}, &out), 0) << out;
  EXPECT_NE(out.find("reply STX status=0"), std::string::npos) << out;
  const std::vector<std::string> commands = ftp.Commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back(), "QUIT");
}

// The device server restarts while the line is idle: the line is lost, waited for quietly
// and taken up again; the refusals of the wait are logged once.
TEST_P(NetCradle, ServerRestartedWhileIdleReconnects) {
  Start();
  ASSERT_TRUE(AnswersAgain(10s)) << Output();
  server_->Stop(SIGTERM);
  ASSERT_TRUE(SeeOutput("LINE LOST")) << Output();
  ASSERT_TRUE(SeeOutput("Comm Connect Error: 111")) << Output();
  // Several connects are refused meanwhile (one every 200 ms).
  const size_t seen = Output().size();
  while (Output().size() == seen && child_->ReadMore(1500ms)) {
  }
  server_->Start();
  ASSERT_TRUE(AnswersAgain(20s)) << Output();
  const std::string out = Output();
  EXPECT_EQ(Count(out, "LINE LOST"), 1u) << out;
  EXPECT_EQ(Count(out, "Comm Connect Error"), 1u) << out;
  EXPECT_EQ(Count(out, "Waiting For Network Cradle"), 1u) << out;
}

// The device server vanishes during a receive: the transfer fails cleanly, the file from
// before stays as it was, and the line comes back with the server.
TEST_P(NetCradle, ServerKilledDuringTransferKeepsTheEarlierFile) {
  Start();
  const std::string earlier = "the earlier file\n";
  WriteFile(home_ / "in.bin", earlier);
  WriteFile(home_ / "local.bin", FfHeavy(2000000, 3));
  Child terminal({DOCKTERM_BIN, "--timeout", "20000", "--gap", "100", terminal_, "send",
                  home_ / "local.bin", "in.bin"});
  // The transfer has begun: its blocks take far longer than this takes to see.
  ASSERT_TRUE(SeeOutput("XM:Recv [", 20s)) << Output();
  server_->Stop(SIGKILL);
  ASSERT_TRUE(SeeOutput("LINE LOST", 30s)) << Output();
  // The terminal's own retries are no part of this.
  terminal.Signal(SIGKILL);
  (void)terminal.Wait(10s);
  EXPECT_EQ(Output().find("RECV SUCCESSFUL"), std::string::npos) << Output();
  EXPECT_EQ(ReadFile(home_ / "in.bin"), earlier);
  server_->Start();
  EXPECT_TRUE(AnswersAgain(30s)) << Output();
  EXPECT_EQ(ReadFile(home_ / "in.bin"), earlier);
}

// SIGTERM while the line waits for its device server ends the program within 2 s.
TEST_P(NetCradle, SigtermDuringTheWaitEndsTheProgram) {
  Start();
  server_->Stop(SIGTERM);
  ASSERT_TRUE(SeeOutput("Waiting For Network Cradle")) << Output();
  const auto t0 = std::chrono::steady_clock::now();
  child_->Signal(SIGTERM);
  EXPECT_NE(child_->Wait(10s), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s) << Output();
}

// Devices a line cannot use are named once, and never waited for: a USB line is found by its
// local USB identity, and a network form needs a host and a port.
TEST_P(NetCradle, UnusableDevicesAreNamedOnce) {
  const struct {
    const char* connect;
    std::string device;
    std::string error;
  } cases[] = {
      {"usb", device_, "USB CONNECT NEEDS A LOCAL PORT: " + device_},
      {"direct", std::string(GetParam().scheme) + "://cradle",
       "Comm Device Error: not HOST:PORT: " + std::string(GetParam().scheme) + "://cradle"},
  };
  for (const auto& c : cases) {
    WriteFile(home_ / "dockrun.ini", std::string("[setup]\r\ncommport=1\r\nconnect=") +
                                         c.connect + "\r\ncommdevice=" + c.device + "\r\n");
    child_ = std::make_unique<Child>(
        std::vector<std::string>{DockrunBinary(), "--headless", "--home=" + home_.path()},
        -1, std::vector<std::string>{"DOCKRUN_TIMINGS=" + timings_});
    EXPECT_TRUE(SeeOutput(c.error)) << Output();
    // A wait would repeat it every 200 ms.
    while (child_->ReadMore(1000ms)) {
    }
    EXPECT_EQ(Count(Output(), c.error), 1u) << Output();
    child_->Signal(SIGTERM);
    (void)child_->Wait(10s);
  }
}

// RFC 2217 carries the line's settings to the device server's port: the baud rate of the
// INI file when the line opens, and the new one after a restart (SIGHUP).
class NetCradleSettings : public NetCradle {
 protected:
  // The output speed of the port ser2net serves, as its termios hold it.
  speed_t PcEndSpeed() {
    base::UniqueFd fd(::open(pc_end_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    termios t;
    if (!fd || ::tcgetattr(fd.get(), &t) != 0) return B0;
    return ::cfgetospeed(&t);
  }
  void WriteIni(const std::string& setup_lines) {
    WriteFile(home_ / "dockrun.ini", "[setup]\r\ncommport=1\r\nconnect=direct\r\n"
                                     "interchardelay=30\r\ncommdevice=" + device_ + "\r\n" +
                                         setup_lines);
  }
};

TEST_P(NetCradleSettings, BaudRateReachesThePortAndFollowsARestart) {
  Start("baudrate=19200\r\n");
  EXPECT_EQ(PcEndSpeed(), B19200);
  ASSERT_TRUE(AnswersAgain(10s)) << Output();
  WriteIni("baudrate=38400\r\n");
  child_->Signal(SIGHUP);
  ASSERT_TRUE(SeeOutput("BAUD = 38400")) << Output();
  ASSERT_TRUE(Eventually([this] { return PcEndSpeed() == B38400; })) << Output();
  EXPECT_TRUE(AnswersAgain(10s)) << Output();
}

// A modem line on an RFC 2217 port: the modem's carrier comes through the server's
// NOTIFY-MODEMSTATE, which a pseudo-terminal behind ser2net cannot show. The project's own
// server plays the modem: it answers the AT commands and raises carrier on demand.
TEST(NetCradleModem, CarrierComesThroughTheModemState) {
  Rfc2217Server server;
  TempDir home;
  WriteFile(home / "dockrun.ini",
            "[setup]\r\ncommport=1\r\nconnect=modem\r\ninterchardelay=30\r\n"
            "commdevice=rfc2217://127.0.0.1:" + std::to_string(server.port()) + "\r\n");
  Child child({DockrunBinary(), "--headless", "--home=" + home.path()}, -1,
              {"DOCKRUN_TIMINGS=call.read=1000,call.reply_pause=1,modem.settle=50,modem.poll=50,"
               "modem.guard_before=50,modem.guard_after=50"});
  // The modem-state mask asks for carrier; the modem has none yet.
  ASSERT_TRUE(server.WaitFor([&] {
    for (const std::string& c : server.Commands())
      if (c.rfind("SET-MODEMSTATE-MASK", 0) == 0) return true;
    return false;
  })) << child.output() << ::testing::PrintToString(server.Commands());
  server.SetModemState(0x20);
  // The two AT commands of the default set-up, each answered OK.
  for (size_t sent : {std::string("AT&F\r").size(), std::string("AT&F\rATE0V1X4S0=2\r").size()}) {
    ASSERT_TRUE(server.WaitForReceived(sent)) << server.Received() << child.output();
    ASSERT_TRUE(server.SendData("OK\r\n"));
  }
  // Both answers taken: the modem now waits for a call.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (Count(child.output(), "FROM MODEM = [OK]") < 2 &&
         std::chrono::steady_clock::now() < until)
    child.ReadMore(200ms);
  ASSERT_EQ(Count(child.output(), "FROM MODEM = [OK]"), 2u) << child.output();
  // Without carrier the modem's words are not read for a call.
  ASSERT_TRUE(server.SendData("CONNECT 9600\r\n"));
  EXPECT_FALSE(child.WaitForOutput("READY..", 1500ms)) << child.output();
  server.SetModemState(0x80 | 0x20);
  ASSERT_TRUE(child.WaitForOutput("READY..", 10s)) << child.output();
  // DTR and RTS are up while the port is open, as on a local port.
  EXPECT_EQ(server.dtr(), 1);
  EXPECT_EQ(server.rts(), 1);
  const size_t before = server.Received().size();
  ASSERT_TRUE(server.SendData(Packet("VERSION")));
  auto received = [&](const char* text) {
    return server.WaitFor(
        [&] { return server.Received().find(text, before) != std::string::npos; });
  };
  ASSERT_TRUE(received("V5.05")) << server.Received();
  // The far modem hangs up: the call ends and the modem is told to hang up too.
  ASSERT_TRUE(server.SendData("NO CARRIER\r\n"));
  ASSERT_TRUE(received("ATH0\r")) << server.Received() << child.output();
  child.Signal(SIGTERM);
  EXPECT_NE(child.Wait(20s), -1);
  // The line's end drops DTR, as closing a local port does, so the modem hangs up even when
  // the server keeps its port open.
  EXPECT_TRUE(server.WaitFor([&] { return server.dtr() == 0; }))
      << ::testing::PrintToString(server.Commands());
}

// A server that takes the connection but answers no option holds the open until its bound;
// SIGTERM ends the program meanwhile, and the refusal was named once.
TEST(NetCradleSilentServer, SigtermDuringTheNegotiationEndsTheProgram) {
  Rfc2217Server server(Rfc2217Behaviour{.silent = true});
  TempDir home;
  WriteFile(home / "dockrun.ini",
            "[setup]\r\ncommport=1\r\nconnect=direct\r\ninterchardelay=30\r\n"
            "commdevice=rfc2217://127.0.0.1:" + std::to_string(server.port()) + "\r\n");
  Child child({DockrunBinary(), "--headless", "--home=" + home.path()}, -1,
              {"DOCKRUN_TIMINGS=line.usb_probe=200"});
  // The first open runs out (5 s) and is named; the second is waiting when the stop comes.
  ASSERT_TRUE(child.WaitForOutput("Comm RFC 2217 Error", 20s)) << child.output();
  ASSERT_TRUE(server.WaitFor([&] { return server.connections() >= 2; })) << child.output();
  const auto t0 = std::chrono::steady_clock::now();
  child.Signal(SIGTERM);
  EXPECT_NE(child.Wait(10s), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s) << child.output();
  EXPECT_EQ(Count(child.output(), "Comm RFC 2217 Error"), 1u) << child.output();
}

// The infrared cradle's baud hunt on an RFC 2217 port: RTS low and each rate go to the
// server's port (the server echoes the probe, as the cradle does at its rate), and the line
// then opens at its own rate.
TEST(NetCradleIrda, BaudHuntReachesTheServersPort) {
  Rfc2217Server server(Rfc2217Behaviour{.echo = true});
  TempDir home;
  WriteFile(home / "dockrun.ini",
            "[setup]\r\ncommport=1\r\nconnect=irda\r\nbaudrate=19200\r\n"
            "interchardelay=30\r\ncommdevice=rfc2217://127.0.0.1:" +
                std::to_string(server.port()) + "\r\n");
  Child child({DockrunBinary(), "--headless", "--home=" + home.path()}, -1,
              {"DOCKRUN_TIMINGS=call.read=1000"});
  ASSERT_TRUE(child.WaitForOutput("READY..", 20s)) << child.output();
  const std::vector<std::string> commands = server.Commands();
  const std::string all = ::testing::PrintToString(commands);
  // The hunt's connection: opened at 38400, RTS dropped, the first rate of the hunt.
  auto at = [&](const std::string& c, size_t from) {
    return std::find(commands.begin() + static_cast<long>(from), commands.end(), c) -
           commands.begin();
  };
  const size_t opened = at("SET-BAUDRATE 38400", 0);
  const size_t rts_low = at("SET-CONTROL 12", opened);
  const size_t hunted = at("SET-BAUDRATE 57600", rts_low);
  const size_t line = at("SET-BAUDRATE 19200", hunted);
  EXPECT_LT(line, commands.size()) << all;
  EXPECT_EQ(server.connections(), 2) << all;
  child.Signal(SIGTERM);
  EXPECT_NE(child.Wait(20s), -1);
}

INSTANTIATE_TEST_SUITE_P(Forms, NetCradleSettings,
                         ::testing::Values(Form{"rfc2217", "telnet(rfc2217)"}),
                         [](const ::testing::TestParamInfo<Form>& info) {
                           return std::string(info.param.scheme);
                         });

// dockterm's own network forms: the program on a local line, and ser2net serving the
// terminal's end of it, which dockterm reaches over the network.
class DocktermOverNetwork : public DocktermLine, public ::testing::WithParamInterface<Form> {
 protected:
  void SetUp() override {
    if (!Ser2netInstalled()) GTEST_SKIP() << "ser2net is not installed";
    DocktermLine::SetUp();
    server_ = std::make_unique<Ser2netServer>(terminal_, GetParam().accepter);
    terminal_ = std::string(GetParam().scheme) + "://127.0.0.1:" + std::to_string(server_->port());
  }
  std::unique_ptr<Ser2netServer> server_;
};

TEST_P(DocktermOverNetwork, CommandsAndTransfersBothWays) {
  Start();
  std::string out;
  EXPECT_EQ(Dockterm({"VERSION"}, &out), 0) << out;
  EXPECT_NE(out.find(kVersionReply), std::string::npos) << out;
  const std::string file = FfHeavy(5000, 11);
  WriteFile(home_ / "local.bin", file);
  EXPECT_EQ(Dockterm({"send", home_ / "local.bin", "in.bin"}, &out), 0) << out << Output();
  ASSERT_TRUE(SeeOutput("RECV SUCCESSFUL")) << Output();
  EXPECT_TRUE(ReadFile(home_ / "in.bin") == file);
  EXPECT_EQ(Dockterm({"recv", "in.bin", home_ / "got.bin"}, &out), 0) << out;
  EXPECT_TRUE(ReadFile(home_ / "got.bin") == file);
}

// The cradle on a real serial line's pace (115200 baud) behind the device server: ser2net
// passes a block on in pieces as they come off the line, each a small TCP segment that its
// Nagle rule holds until the PC acknowledges the one before. Every block of a transfer must
// come through whole within the line's inter-character delay, also after the first ACK.
class NetCradlePaced : public DocktermLine, public ::testing::WithParamInterface<Form> {
 protected:
  void SetUp() override {
    if (!Ser2netInstalled()) GTEST_SKIP() << "ser2net is not installed";
    line_ = std::make_unique<FaultyLine>(home_ / "pc-port", home_ / "terminal-port", 1);
    LineFaults paced;
    paced.baud = 115200;
    line_->SetFaults(Toward::kProgram, paced);
    line_->SetFaults(Toward::kTerminal, paced);
    terminal_ = line_->terminal_path();
    server_ = std::make_unique<Ser2netServer>(line_->program_path(), GetParam().accepter);
    device_ = std::string(GetParam().scheme) + "://127.0.0.1:" + std::to_string(server_->port());
  }
  std::unique_ptr<FaultyLine> line_;
  std::unique_ptr<Ser2netServer> server_;
};

TEST_P(NetCradlePaced, EveryBlockComesThroughWhole) {
  Start();
  std::string out;
  const std::string file = FfHeavy(8 * 1024 + 300, 21);
  WriteFile(home_ / "local.bin", file);
  EXPECT_EQ(Dockterm({"send", home_ / "local.bin", "in.bin"}, &out), 0) << out << Output();
  ASSERT_TRUE(SeeOutput("RECV SUCCESSFUL")) << Output();
  EXPECT_TRUE(ReadFile(home_ / "in.bin") == file);
  EXPECT_EQ(Output().find("short block"), std::string::npos) << Output();
  EXPECT_EQ(Dockterm({"recv", "in.bin", home_ / "got.bin"}, &out), 0) << out << Output();
  EXPECT_TRUE(ReadFile(home_ / "got.bin") == file);
}

INSTANTIATE_TEST_SUITE_P(Forms, NetCradlePaced,
                         ::testing::Values(Form{"tcp", "tcp"}, Form{"rfc2217", "telnet(rfc2217)"}),
                         [](const ::testing::TestParamInfo<Form>& info) {
                           return std::string(info.param.scheme);
                         });

INSTANTIATE_TEST_SUITE_P(Forms, DocktermOverNetwork,
                         ::testing::Values(Form{"tcp", "tcp"}, Form{"rfc2217", "telnet(rfc2217)"}),
                         [](const ::testing::TestParamInfo<Form>& info) {
                           return std::string(info.param.scheme);
                         });

INSTANTIATE_TEST_SUITE_P(Forms, NetCradle,
                         ::testing::Values(Form{"tcp", "tcp"}, Form{"rfc2217", "telnet(rfc2217)"}),
                         [](const ::testing::TestParamInfo<Form>& info) {
                           return std::string(info.param.scheme);
                         });

}  // namespace
