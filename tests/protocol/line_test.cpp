// The command loop over a pseudo-terminal pair with the real program.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "config/ini.h"
#include "line_fixture.h"

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

TEST_F(LineTest, VersionWorkedExampleByteForByte) {
  Start();
  line_.Write(std::string("\x02VERSION\x26"));
  EXPECT_EQ(line_.Read(8, 8000ms), std::string("\x02" "0V5.05\x4e"));
}

TEST_F(LineTest, FramingAnswers) {
  Start();
  struct Case {
    const char* name;
    std::string sent;
    std::string reply;
  } cases[] = {
      {"bad checksum", std::string("\x02VERSION\x27"), Reply('1', "CHECK SUM ERROR")},
      {"unknown verb", Packet("HELLO,x"), "\x18"},
      {"empty body", std::string("\x02\x00", 2), "\x18"},
      {"no STX", "VERSION", "\x15"},
      {"eight letters compared", Packet("GETCALLNX"), Reply('0', "CALL:1")},
      {"line bid", Packet("LINEBID"), Reply('0', "")},
      {"only STX", "\x02", Reply('1', "CHECK SUM ERROR")},
  };
  for (const Case& c : cases) {
    line_.Write(c.sent);
    EXPECT_EQ(line_.Read(600, 8000ms), c.reply) << c.name;
  }
}

TEST_F(LineTest, SilentInputsGetNoReply) {
  Start();
  line_.Write("+++");
  EXPECT_EQ(line_.Read(10, 1000ms), "");
  line_.Write("\x18junk");
  EXPECT_EQ(line_.Read(10, 1000ms), "");
  EXPECT_EQ(Ask("VERSION"), Reply('0', "V5.05")) << "the call goes on";
}

TEST_F(LineTest, TextTestsStopAtTheFirstNul) {
  Start();
  line_.Write(std::string("\0+++", 4));
  EXPECT_EQ(line_.Read(10, 8000ms), "\x15");
  line_.Write(std::string("x\0NO CARRIER\r\n", 14));
  EXPECT_EQ(line_.Read(10, 8000ms), "\x15");
  EXPECT_EQ(Ask("VERSION"), Reply('0', "V5.05")) << "the call goes on";
  EXPECT_EQ(Output().find("CALL ENDED"), std::string::npos);
}

TEST_F(LineTest, LongPacketIsCutAt128Bytes) {
  Start();
  std::string body = "CWD," + std::string(200, 'x');
  line_.Write(Packet(body));
  std::string got = line_.Read(600, 8000ms);
  EXPECT_EQ(got, Reply('1', "CHECK SUM ERROR") + "\x15");
}

TEST_F(LineTest, FieldsAreCutAndCounted) {
  Start();
  ::mkdir((home_ / std::string(63, 'd')).c_str(), 0755);
  EXPECT_EQ(Ask("CWD," + std::string(70, 'd')), Reply('0', "")) << "field 1 keeps 63 characters";
  EXPECT_EQ(Ask("CWD,..,2,3,4,5,6,7,8,9,10"), Reply('0', ""));
  EXPECT_TRUE(SeeOutput("CWD " + std::string(63, 'd') + " \n"));
}

TEST_F(LineTest, CallNumbersCountOnAndLineBidShowsNone) {
  Start();
  EXPECT_EQ(Ask("GETCALLNO"), Reply('0', "CALL:1"));
  EXPECT_EQ(Ask("GETCALLNO"), Reply('0', "CALL:2"));
  EXPECT_EQ(Ask("LINEBID"), Reply('0', ""));
  EXPECT_EQ(ReadFile(home_ / "DRCALLNO.DAT"), "3" + std::string(15, '\0'));
  EXPECT_TRUE(SeeOutput("Call Number: [2]"));
}

TEST_F(LineTest, DateTimeIsLocalTime) {
  Start();
  std::string got = Ask("DATETIME");
  ASSERT_EQ(got.size(), 17u) << got;
  std::time_t now = std::time(nullptr);
  std::tm t{};
  ::localtime_r(&now, &t);
  char year_month_day[9];
  std::strftime(year_month_day, sizeof year_month_day, "%Y%m%d", &t);
  EXPECT_EQ(got.substr(1, 1), "0");
  EXPECT_EQ(got.substr(2, 8), year_month_day);
  for (char c : got.substr(2, 14)) EXPECT_TRUE(c >= '0' && c <= '9');
}

TEST_F(LineTest, CurrentDirectoryCases) {
  ::mkdir((home_ / "sub").c_str(), 0755);
  ::mkdir((home_ / "lan").c_str(), 0755);
  WriteFile(home_ / "sub/data.txt", "12345");
  WriteFile(home_ / "lan/l.txt", "123");
  WriteFile(home_ / "top.txt", "1");
  Start("landir=" + home_ / "lan\r\n");
  struct Case {
    std::string body;
    std::string reply;
  } cases[] = {
      {"CWD,sub", Reply('0', "")},
      {"RECV,data.txt", Reply('0', "5")},
      {"CWD,SUB", Reply('0', "")},  // letter case as on the terminal's own file system
      {"RECV,DATA.TXT", Reply('0', "5")},
      {"CWD,nowhere", Reply('1', " " + home_ / "nowhere INVALID DIRECTORY")},
      {"RECV,top.txt", Reply('0', "1")},  // a failed change clears the directory
      {"CWD,*", Reply('0', "")},
      {"RECV,l.txt", Reply('0', "3")},
      {"CWD,+" + home_ / "sub", Reply('0', "")},
      {"RECV,data.txt", Reply('0', "5")},
      // "+" names a path from the root also without a leading separator, not one under the
      // program's own directory.
      {"CWD,+" + (home_ / "sub").substr(1), Reply('0', "")},
      {"RECV,data.txt", Reply('0', "5")},
      {"CWD,..\\x", Reply('0', "")},
      {"RECV,top.txt", Reply('0', "1")},
      {"RECV,missing.txt", Reply('1', " " + home_ / "missing.txt FILE NOT FOUND")},
      {"CWD,+", Reply('0', "")},  // the root: names are then absolute paths
      {"RECV," + (home_ / "sub/data.txt").substr(1), Reply('0', "5")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ask(c.body), c.reply) << c.body;
    // A RECV that found its file waits for the terminal's ACK; decline the transfer.
    if (c.body.rfind("RECV", 0) == 0 && c.reply[1] == '0') {
      line_.Write("\x18");
      std::this_thread::sleep_for(150ms);
    }
  }
}

TEST_F(LineTest, LanPrefixWithoutLandirIsInvalid) {
  Start();
  EXPECT_EQ(Ask("CWD,*sub"), Reply('1', " " + home_ / "*sub INVALID DIRECTORY"));
}

TEST_F(LineTest, WindowsDrivePathsReachTheFileSystem) {
  ::mkdir((home_ / "sub").c_str(), 0755);
  WriteFile(home_ / "sub/w.txt", "1234");
  Start();
  std::string windows = "C:" + home_ / "sub";
  for (char& c : windows)
    if (c == '/') c = '\\';
  EXPECT_EQ(Ask("CWD,+" + windows), Reply('0', ""));
  EXPECT_EQ(Ask("RECV,w.txt"), Reply('0', "4"));
}

TEST_F(LineTest, TransferRepliesWaitForTheAck) {
  WriteFile(home_ / "f.txt", "abc");
  Start();
  EXPECT_EQ(Ask("SEND,in.txt,10"), Reply('0', ""));
  line_.Write("\x15");  // not an ACK: the transfer is dropped without a word
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Ask("DBIN,in.txt,10"), Reply('0', ""));
  line_.Write("x");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Ask("VERSION"), Reply('0', "V5.05"));
  EXPECT_EQ(Output().find("XM:"), std::string::npos);
}

// The program waits one read for the ACK.
TEST_F(LineTest, RecvReplyWithoutAckIsDropped) {
  WriteFile(home_ / "f.txt", "abc");
  timings_ = "call.read=1000";
  Start();
  EXPECT_EQ(Ask("RECV,f.txt"), Reply('0', "3"));
  std::this_thread::sleep_for(1500ms);  // the terminal stays silent
  EXPECT_EQ(Ask("VERSION"), Reply('0', "V5.05")) << "the loop reads packets again";
  EXPECT_EQ(Output().find("XM:"), std::string::npos);
}

TEST_F(LineTest, NoCarrierEndsTheCall) {
  Start();
  line_.Write("\r\nno carrier\r\n");
  EXPECT_EQ(line_.Read(10, 8000ms), "\x15");
  EXPECT_TRUE(SeeOutput("CALL ENDED"));
  EXPECT_EQ(child_->Wait(10s), 0) << "a direct line serves one call";
}

TEST_F(LineTest, LineStopEndsADirectLine) {
  Start();
  EXPECT_EQ(Ask("LINESTOP"), Reply('0', ""));
  EXPECT_EQ(child_->Wait(10s), 0);
  EXPECT_NE(Output().find("LINESTOP  \n"), std::string::npos);
}

// The stop request is seen at the end of the current read.
TEST_F(LineTest, StopRequestOnAQuietLine) {
  timings_ = "call.read=1000";
  Start();
  auto start = std::chrono::steady_clock::now();
  child_->Signal(SIGTERM);
  EXPECT_EQ(child_->Wait(12s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
  EXPECT_NE(Output().find("Ending[C].."), std::string::npos);
}

TEST_F(LineTest, VanishedDeviceEndsTheCallAtOnce) {
  Start();
  auto start = std::chrono::steady_clock::now();
  line_.CloseMaster();
  EXPECT_EQ(child_->Wait(10s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << "no waiting out read time-outs";
  EXPECT_NE(Output().find("LINE LOST"), std::string::npos) << Output();
}

TEST_F(LineTest, SecretsNeverReachTheLog) {
  Start("logfile=append\r\n");
  EXPECT_EQ(Ask("FTP,CIPHER,s3cr3t"), Reply('0', "DR CMD SUCCESSFUL"));
  EXPECT_TRUE(SeeOutput("FTP CIPHER ****"));
  EXPECT_EQ(Output().find("s3cr3t"), std::string::npos);
  EXPECT_EQ(ReadFile(home_ / "dockrun.log").find("s3cr3t"), std::string::npos);
}

TEST_F(LineTest, VerboseLinesMaskThePassword) {
  Start("", {"-V"});
  // Port 1 on loopback refuses at once: the open fails without a server.
  EXPECT_EQ(Ask("FTP,OPEN,127.0.0.1,user,pa55word,1,1"), Reply('1', "FTP OPEN FAILED:-4"));
  EXPECT_TRUE(SeeOutput("Bytes In[")) << Output();
  EXPECT_TRUE(SeeOutput("FTP,OPEN,127.0.0.1,user,****,1,1"));
  EXPECT_TRUE(SeeOutput("Bytes Out[21] STX[2] 1FTP OPEN FAILED:-4")) << Output();
  EXPECT_EQ(Output().find("pa55word"), std::string::npos);
  EXPECT_NE(Output().find("Starting Communications"), std::string::npos);
  EXPECT_NE(Output().find("VERBOSE MODE"), std::string::npos);
}

// A packet longer than one read comes in several; the reads after the first are logged as
// they come, and the part of a secret that lies in them is masked as in the first.
TEST_F(LineTest, VerboseLinesMaskASecretCutAcrossReads) {
  Start("", {"-V"});
  std::string secret;  // letters that nothing else the program writes holds
  while (secret.size() < 300) secret += "QZ";
  const std::string bad_sum = Reply('1', "CHECK SUM ERROR");
  struct Case {
    const char* name;
    std::string body;
    std::string first_reply;
    int continuations;  // reads after the first, each answered with a NAK
    std::vector<std::string> lines;  // the "Bytes In" lines of those reads
  } cases[] = {
      {"a password cut by the end of the first read",
       "FTP,OPEN,127.0.0.1,dock," + secret.substr(0, 120) + ",1,1", bad_sum, 1,
       {"Bytes In[22] STX[2a] ****,1,1"}},
      {"a password wholly in the second read",
       "FTP,OPEN,127.0.0.1," + std::string(110, 'u') + "," + secret.substr(0, 20) + ",1,1",
       bad_sum, 1, {"Bytes In[28] STX[75] u,****,1,1"}},
      // The first read's last byte happens to be the sum of the others: the cut packet is
      // answered as a whole one, and its rest must still be masked.
      {"a cipher value over three reads, the first taken as a packet", "FTPA,CIPHER," + secret,
       Reply('0', "DR CMD SUCCESSFUL"), 2,
       {"Bytes In[128] STX[2a] ****", "Bytes In[58] STX[2a] ****"}},
      {"no secret: the rest is shown as it came", "CWD," + std::string(130, 'x'), bad_sum, 1,
       {"Bytes In[8] STX[78] xxxxxx\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    line_.Write(Packet(c.body));
    const std::string expected = c.first_reply + std::string(c.continuations, '\x15');
    std::string got;
    while (got.size() < expected.size()) {
      const std::string more = line_.Read(expected.size() - got.size(), 8000ms);
      if (more.empty()) break;
      got += more;
    }
    EXPECT_EQ(got, expected);
    for (const std::string& line : c.lines) EXPECT_TRUE(SeeOutput(line)) << line << "\n" << Output();
  }
  for (const char* leak : {"QZ", "ZQ", "STX[51]", "STX[5a]"})
    EXPECT_EQ(Output().find(leak), std::string::npos) << leak << "\n" << Output();
}

// Slow: the restart question waits 5 s for its Yes.
TEST_F(LineTest, FailedStartRestartsWhenThePortAppears) {
  std::string device = home_ / "cradle";
  WriteFile(home_ / "dockrun.ini", "[setup]\r\nconnect=direct\r\ninterchardelay=30\r\ncommdevice=" +
                                       device + "\r\n");
  child_ = std::make_unique<Child>(
      std::vector<std::string>{DockrunBinary(), "--headless", "--home=" + home_.path()}, -1,
      std::vector<std::string>{"DOCKRUN_TIMINGS=shell.restart_answer=1000,call.read=1000"});
  ASSERT_TRUE(SeeOutput("COMM OPEN: COMM OPEN FAILED")) << Output();
  ASSERT_TRUE(SeeOutput("Restart Communications? Yes in 1 seconds"));
  ASSERT_EQ(::symlink(line_.slave_path().c_str(), device.c_str()), 0);
  ASSERT_TRUE(SeeOutput("READY..", 15s)) << Output();
  EXPECT_EQ(Ask("VERSION"), Reply('0', "V5.05"));
  child_->Signal(SIGTERM);
  EXPECT_EQ(child_->Wait(12s), 0);
}

// The COMMPORT line names the port as the line reaches it: by its number through [ports]
// (the line as it always was), by the device where commdevice names one, since commdevice is
// the device of every port and the number would mislead.
TEST_F(LineTest, TheCommportLineNamesThePortInUse) {
  struct Case {
    const char* name;
    std::string lines;     // [setup] and [ports] after the line's settings
    std::string expected;  // after "COMMPORT = "
  } cases[] = {
      {"[ports] entry", "commport=2\r\n[ports]\r\ncom02=" + line_.slave_path() + "\r\n", "2"},
      {"commdevice", "commport=2\r\ncommdevice=" + line_.slave_path() + "\r\n",
       line_.slave_path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(home_ / "dockrun.ini",
              "[setup]\r\nconnect=direct\r\ninterchardelay=30\r\n" + c.lines);
    child_ = std::make_unique<Child>(
        std::vector<std::string>{DockrunBinary(), "--headless", "--home=" + home_.path()}, -1,
        std::vector<std::string>{"DOCKRUN_TIMINGS=" + std::string(kShrunkTimings)});
    ASSERT_TRUE(SeeOutput("READY..")) << Output();
    const size_t at = Output().find("COMMPORT = ");
    ASSERT_NE(at, std::string::npos) << Output();
    const size_t end = Output().find_first_of("\r\n", at);
    EXPECT_EQ(Output().substr(at, end - at), "COMMPORT = " + c.expected) << Output();
    EXPECT_EQ(Ask("VERSION"), Reply('0', "V5.05"));
    child_->Signal(SIGTERM);
    EXPECT_EQ(child_->Wait(12s), 0);
  }
}

// Headless, a failed start is tried again and again; a try that repeats the one before is
// held back, in the output and in the log file, and written once per interval with the count.
TEST_F(LineTest, RepeatedFailedStartsAreWrittenOncePerInterval) {
  std::string device = home_ / "cradle";
  WriteFile(home_ / "dockrun.ini", "[setup]\r\nconnect=direct\r\ninterchardelay=30\r\n"
                                   "logfile=append\r\ncommdevice=" + device + "\r\n");
  child_ = std::make_unique<Child>(
      std::vector<std::string>{DockrunBinary(), "--headless", "--home=" + home_.path()}, -1,
      std::vector<std::string>{
          "DOCKRUN_TIMINGS=shell.restart_answer=100,call.read=1000,line.repeat_report=2000"});
  const std::string summary = "The same failed start ";
  ASSERT_TRUE(SeeOutput(summary, 20s)) << Output();
  const size_t at = Output().find(summary);
  const long held = std::atol(Output().c_str() + at + summary.size());
  EXPECT_GE(held, 3) << Output();
  auto count = [](const std::string& text, const std::string& what, size_t end) {
    int n = 0;
    for (size_t i = text.find(what); i < end; i = text.find(what, i + 1)) ++n;
    return n;
  };
  // The first try, and the one written with the count.
  EXPECT_EQ(count(Output(), "Starting Communications", at), 2) << Output();

  // The port appears: that try goes otherwise and is written whole.
  ASSERT_EQ(::symlink(line_.slave_path().c_str(), device.c_str()), 0);
  ASSERT_TRUE(SeeOutput("READY..", 15s)) << Output();
  EXPECT_EQ(Ask("VERSION"), Reply('0', "V5.05"));
  child_->Signal(SIGTERM);
  EXPECT_EQ(child_->Wait(12s), 0);
  const std::string log = ReadFile(home_ / "dockrun.log");
  const int tries_logged = count(log, "][Comm CreateFile Error: 2]", std::string::npos);
  EXPECT_GE(tries_logged, 2) << log;
  EXPECT_LE(tries_logged, count(Output(), "Comm CreateFile Error: 2", std::string::npos)) << log;
  EXPECT_LT(tries_logged, held) << log;
  EXPECT_NE(log.find("][DIRECT CONNECT]"), std::string::npos);
}

}  // namespace

namespace {

// A USB cradle's port comes and goes with the cradle: a lost line closes it and the program
// waits for the port again instead of spinning on a dead descriptor.
TEST_F(LineTest, UsbLineGoesBackToProbingWhenTheCradleIsUnplugged) {
  WriteFile(home_ / "dockrun.ini", "[setup]\r\nconnect=usb\r\ninterchardelay=30\r\ncommdevice=" +
                                       line_.slave_path() + "\r\n");
  child_ = std::make_unique<Child>(
      std::vector<std::string>{DockrunBinary(), "--headless", "--home=" + home_.path()});
  ASSERT_TRUE(SeeOutput("READY..")) << Output();
  EXPECT_EQ(Ask("VERSION"), Reply('0', "V5.05"));
  line_.CloseMaster();
  ASSERT_TRUE(SeeOutput("LINE LOST")) << Output();
  ASSERT_TRUE(SeeOutput("Comm CreateFile Error")) << Output();
  EXPECT_NE(Output().find("Waiting For Virtual USB", Output().find("LINE LOST")),
            std::string::npos);
  child_->Signal(SIGTERM);
  EXPECT_EQ(child_->Wait(10s), 0);
}

// A missing cradle is probed again and again: its error is written once, then only when it
// changes, and otherwise once per interval with the count of the repeats held back.
TEST_F(LineTest, UsbWaitWritesARepeatedErrorOncePerInterval) {
  const std::string device = home_ / "cradle";
  WriteFile(home_ / "dockrun.ini",
            "[setup]\r\nconnect=usb\r\ninterchardelay=30\r\ncommdevice=" + device + "\r\n");
  child_ = std::make_unique<Child>(
      std::vector<std::string>{DockrunBinary(), "--headless", "--home=" + home_.path()}, -1,
      std::vector<std::string>{"DOCKRUN_TIMINGS=line.usb_probe=20,line.repeat_report=1500"});
  const std::string missing = "Comm CreateFile Error: " + std::to_string(ENOENT);
  ASSERT_TRUE(SeeOutput(missing + " (repeated ", 20s)) << Output();
  // Some 75 probes went by in that interval; one line stands for all of them.
  const size_t first = Output().find(missing + "\n");
  ASSERT_NE(first, std::string::npos) << "the first failure is written as it is\n" << Output();
  const size_t summary = Output().find(missing + " (repeated ");
  EXPECT_EQ(Output().find(missing, first + 1), summary) << Output();
  const long held = std::atol(Output().c_str() + summary + missing.size() + 11);
  EXPECT_GE(held, 10) << Output();

  // Another error is written at once: a directory in the device's place.
  ASSERT_EQ(::mkdir(device.c_str(), 0755), 0);
  ASSERT_TRUE(SeeOutput("Comm CreateFile Error: " + std::to_string(EISDIR) + "\n", 10s))
      << Output();
  ASSERT_EQ(::rmdir(device.c_str()), 0);
  ASSERT_EQ(::symlink(line_.slave_path().c_str(), device.c_str()), 0);
  ASSERT_TRUE(SeeOutput("READY..", 15s)) << Output();
  EXPECT_EQ(Ask("VERSION"), Reply('0', "V5.05"));
  child_->Signal(SIGTERM);
  EXPECT_EQ(child_->Wait(10s), 0);
}

// The worker reads the port map once, when it starts the line: an INI file changed while it
// waits for the cradle does not move the port to another device.
TEST_F(LineTest, UsbLineKeepsThePortMapItStartedWith) {
  const std::string ini = home_ / "dockrun.ini";
  const std::string cradle = home_ / "cradle";  // appears later, as a plugged-in cradle does
  PtyPair decoy;
  WriteFile(ini, "[setup]\r\ncommport=3\r\nconnect=usb\r\ninterchardelay=30\r\n[ports]\r\ncom03=" +
                     cradle + "\r\n");
  // Every repeat of the probe's error written, so that each probe shows; a probe every
  // quarter of a second.
  child_ = std::make_unique<Child>(
      std::vector<std::string>{DockrunBinary(), "--headless", "--home=" + home_.path()}, -1,
      std::vector<std::string>{"DOCKRUN_TIMINGS=line.repeat_report=0,line.usb_probe=250"});
  const std::string failed = "Comm CreateFile Error: " + std::to_string(ENOENT);
  ASSERT_TRUE(SeeOutput(failed)) << Output();
  ASSERT_EQ(config::WriteIniKey(ini, "ports", "com03", decoy.slave_path()), 0);
  // Probes print one line each and nothing in between. Two more failures than were written
  // by the time of the change: the probes after it still looked for the cradle.
  child_->Drain();
  size_t seen = 0;
  for (size_t at = Output().find(failed); at != std::string::npos;
       at = Output().find(failed, at + 1))
    ++seen;
  std::string more;
  for (size_t i = 0; i < seen + 2; ++i) more += failed + " (repeated 1 times)\n";
  ASSERT_TRUE(SeeOutput(more, 15s)) << "the port moved to the new entry\n" << Output();

  ASSERT_EQ(::symlink(line_.slave_path().c_str(), cradle.c_str()), 0);
  ASSERT_TRUE(SeeOutput("READY..", 15s)) << Output();
  EXPECT_EQ(Ask("VERSION"), Reply('0', "V5.05"));
}

}  // namespace

// The transfer a reply announced starts on the terminal's ACK, not after the line has been
// quiet for the inter-character delay behind it (2 s here): a fetch's first block comes far
// sooner; an upload's start byte comes after the pause, which counts from the ACK (2.5 s,
// not the delay and the pause, 4.5 s).
TEST_F(LineTest, ATransferStartsOnTheAckNotAfterTheInterCharacterDelay) {
  interchardelay_ = 2000;
  timings_ = "call.receive_pause=2500";
  WriteFile(home_ / "five.txt", "12345");
  Start();
  struct Case {
    const char* command;
    std::string reply;
    std::string terminal;  // what the terminal sends on the reply
    char first;            // the PC's first byte of the transfer
    long min_ms, max_ms;
  } cases[] = {
      {"RECV,five.txt", Reply('0', "5"), "\x06" "C", '\x01', 0, 1000},
      {"SEND,up.txt", Reply('0', ""), "\x06", 'C', 2450, 3700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_EQ(Ask(c.command), c.reply);
    const auto start = std::chrono::steady_clock::now();
    line_.Write(c.terminal);
    const std::string got = line_.Read(1, 8s);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    ASSERT_EQ(got, std::string(1, c.first));
    EXPECT_GE(ms, c.min_ms);
    EXPECT_LT(ms, c.max_ms) << "the transfer waited for the quiet behind the ACK";
    // Ends the transfer: one CAN, on which a sender stops at once (a second one would begin
    // the PC's next packet read and spoil the next command), then the rest of what the PC
    // had sent, until the line is quiet again.
    line_.Write("\x18");
    line_.Read(4096, 8s, 1000ms);
  }
}
