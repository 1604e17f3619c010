// The terminal's IPCOMM verb through the real program, against the project's IP server on
// loopback: the sub-commands with their path modes and replies, OPEN filled from the
// settings, a numbered line's listing, the register, and the connection that outlives a call.
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "line_fixture.h"
#include "register_cases.h"
#include "support/ip_server.h"

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

// A test calls StartWith first or, like the USB one, sets up server and program itself. The server
// has to exist before the settings are written, because they carry the port it got.
class IpcommVerb : public LineTest {
 protected:
  void StartWith(std::vector<std::string> server_options = {}, const std::string& extra = "",
                 const std::vector<std::string>& args = {}) {
    server_ = std::make_unique<IpServer>(server_options);
    ::mkdir((home_ / "work").c_str(), 0755);
    WriteFile(home_ / "work/up.txt", "relayed bytes");
    // Set before Start, which hands timings_ to the program as DOCKRUN_TIMINGS at launch; a later
    // change would not reach the running process.
    timings_ = "call.read=1000,ip.stream_result=3000";
    // The slash binds tighter than the plus, so the whole literal, settings lines included, is
    // joined to the home path before port and user follow.
    Start("workdir=" + home_ / "work/\r\niphost=127.0.0.1\r\nipport=" +
              std::to_string(server_->port()) + "\r\nipuser=dock\r\nlogfile=append\r\n" + extra,
          args);
  }
  std::unique_ptr<IpServer> server_;
};

// The body goes out through Ask, which adds the start byte and checksum; reply is the complete
// expected frame, so status, text and checksum are compared at once.
struct Case {
  std::string body;
  std::string reply;
};

TEST_F(IpcommVerb, SubCommandsAndReplies) {
  StartWith();
  WriteFile(server_->root() + "echo.sh", "#!/bin/sh\necho \"ran with $1\"\n");
  ::chmod((server_->root() + "echo.sh").c_str(), 0755);
  // The rows share one connection and their order matters: CSEND makes the called.txt that DELETE
  // removes, COPY makes the copy.txt that APPEND doubles from 13 to 26 bytes, and the CWD after
  // CLOSE must find nothing open.
  const Case cases[] = {
      {"IPCOMM,OPEN", Reply('0', "IP OPEN SUCCESSFUL ^")},
      {"IPCOMM,SEND,up.txt", Reply('0', "IP SEND SUCCESSFUL")},
      {"IPCOMM,CSEND,up.txt,called.txt", Reply('0', "called.txt,IP SEND SUCCESSFUL")},
      {"IPCOMM,DBSEND,up.txt,bin.txt", Reply('0', "databin/DB000001.txt,IP SEND SUCCESSFUL")},
      {"IPCOMM,RECV,back.txt,up.txt", Reply('0', "IP RECV SUCCESSFUL")},
      {"IPCOMM,DIR,list.txt", Reply('0', "IP DIR SUCCESSFUL")},
      {"IPCOMM,COPY,up.txt,copy.txt", Reply('0', "IP COPY SUCCESSFUL")},
      {"IPCOMM,APPEND,up.txt,copy.txt", Reply('0', "IP APPEND SUCCESSFUL")},
      {"IPCOMM,DELETE,called.txt", Reply('0', "IP DELETE SUCCESSFUL")},
      {"IPCOMM,LOAD,echo.sh,hello", Reply('0', "ran with hello")},
      {"IPCOMM,RECV,gone.txt,missing.txt", Reply('1', "IP RECV FAILED:-1")},
      {"IPCOMM,CWD,nowhere", Reply('1', "IP CHG DIR FAILED:3")},
      {"IPCOMM,COPY,missing.txt,x.txt", Reply('1', "FTP COPY FAILED:3")},
      {"IPCOMM,LIST", Reply('1', "INVALID COMMAND")},
      {"IPCOMM,CLOSE", Reply('0', "IP CLOSE SUCCESSFUL")},
      {"IPCOMM,CWD,.", Reply('1', "IP NOT OPEN")},
  };
  for (const Case& c : cases) EXPECT_EQ(Ask(c.body, 600, 15s), c.reply) << c.body;
  EXPECT_EQ(ReadFile(server_->root() + "up.txt"), "relayed bytes");
  EXPECT_EQ(ReadFile(server_->root() + "databin/DB000001.txt"), "relayed bytes");
  EXPECT_EQ(ReadFile(server_->root() + "copy.txt"), "relayed bytesrelayed bytes");
  EXPECT_FALSE(Exists(server_->root() + "called.txt"));
  EXPECT_EQ(ReadFile(home_ / "work/back.txt"), "relayed bytes");
  // The leading space and the line end pin the whole name at the end of a listing line, so
  // backup.txt would not match.
  EXPECT_NE(ReadFile(home_ / "work/list.txt").find(" up.txt\n"), std::string::npos);
  EXPECT_FALSE(Exists(home_ / "work/gone.txt"));
  // The server's listing file went again once fetched.
  for (const auto& e : std::filesystem::directory_iterator(server_->root()))
    EXPECT_EQ(e.path().filename().string().find(".dockipd-list"), std::string::npos);
}

TEST_F(IpcommVerb, PacketModeAndOldServers) {
  StartWith({"--mode", "packet"});
  WriteFile(home_ / "work/big.bin", Pattern(5000));
  EXPECT_EQ(Ask("IPCOMM,OPEN", 600, 15s), Reply('0', "IP OPEN SUCCESSFUL ^"));
  EXPECT_EQ(Ask("IPCOMM,FSEND,big.bin", 600, 15s), Reply('0', "IP SEND SUCCESSFUL"));
  EXPECT_EQ(Ask("IPCOMM,RECV,again.bin,big.bin", 600, 15s), Reply('0', "IP RECV SUCCESSFUL"));
  EXPECT_EQ(ReadFile(server_->root() + "big.bin"), Pattern(5000));
  EXPECT_EQ(ReadFile(home_ / "work/again.bin"), Pattern(5000));
}

TEST_F(IpcommVerb, OpenFieldsOverrideTheSettingsAndTheRegisterStopsASecondSend) {
  StartWith({"--user", "alice"}, "lastftpsend=yes\r\n");
  // ipuser "dock" is refused; the user given in the command is taken instead.
  EXPECT_EQ(Ask("IPCOMM,OPEN", 600, 15s), Reply('1', "IP OPEN FAILED:5"));
  EXPECT_EQ(Ask("IPCOMM,OPEN,,,alice", 600, 15s), Reply('0', "IP OPEN SUCCESSFUL ^"));
  EXPECT_EQ(Ask("IPCOMM,SEND,up.txt", 600, 15s), Reply('0', "IP SEND SUCCESSFUL"));
  ::unlink((server_->root() + "up.txt").c_str());
  // The server's copy was just removed, so a file that reappears here would betray a transfer. The
  // reply still carries status 0; FSEND then sends the same name in spite of the register.
  EXPECT_EQ(Ask("IPCOMM,SEND,up.txt", 600, 15s), Reply('0', "IP SEND ALREADY SENT"));
  EXPECT_FALSE(Exists(server_->root() + "up.txt"));
  EXPECT_EQ(Ask("IPCOMM,FSEND,up.txt", 600, 15s), Reply('0', "IP SEND SUCCESSFUL"));
  EXPECT_TRUE(Exists(server_->root() + "up.txt"));
}

// As for FTP (register_cases.h).
TEST_F(IpcommVerb, RegisterRecordsOnlyNamesThatReadBackUnchanged) {
  StartWith({}, "lastftpsend=yes\r\n");
  EXPECT_EQ(Ask("IPCOMM,OPEN", 600, 15s), Reply('0', "IP OPEN SUCCESSFUL ^"));
  ExpectRegisterRecordsOnlyNamesThatReadBack(
      [this](const std::string& body) { return Ask(body, 600, 15s); },
      {"IPCOMM,SEND,", "IP SEND SUCCESSFUL", "IP SEND ALREADY SENT"}, home_ / "work/",
      server_->root());
}

TEST_F(IpcommVerb, NumberedLineListing) {
  StartWith({}, "", {"-Z2"});
  EXPECT_EQ(Ask("IPCOMM,OPEN", 600, 15s), Reply('0', "IP OPEN SUCCESSFUL ^"));
  EXPECT_EQ(Ask("IPCOMM,DIR,list", 600, 15s), Reply('0', "IP DIR SUCCESSFUL"));
  // With -Z2 the requested name "list" gains the suffix ZDIR3, its number one above the option's.
  EXPECT_TRUE(Exists(home_ / "work/listZDIR3"));
}

// A USB line serves one call after another: the connection opened in one is there in the next.
TEST_F(IpcommVerb, ConnectionOutlivesTheCall) {
  // StartWith does not fit here, because Start writes connect=direct; this test needs connect=usb
  // and its own timings.
  server_ = std::make_unique<IpServer>();
  WriteFile(home_ / "dockrun.ini", "[setup]\r\nconnect=usb\r\ninterchardelay=30\r\ncommdevice=" +
                                       line_.slave_path() + "\r\niphost=127.0.0.1\r\nipport=" +
                                       std::to_string(server_->port()) + "\r\nipuser=dock\r\n");
  child_ = std::make_unique<Child>(
      std::vector<std::string>{DockrunBinary(), "--headless", "--home=" + home_.path()}, -1,
      std::vector<std::string>{"DOCKRUN_TIMINGS=line.usb_rest=100,line.usb_probe=100"});
  ASSERT_TRUE(SeeOutput("READY..")) << Output();
  EXPECT_EQ(Ask("IPCOMM,OPEN", 600, 15s), Reply('0', "IP OPEN SUCCESSFUL ^"));
  // Taken before LINESTOP, so the search below skips the first call's READY.. and cannot miss the
  // next one. The loop asks for text that is not expected to appear, which makes each pass a 100
  // ms wait, about ten seconds at most.
  const size_t first_call = Output().size();
  EXPECT_EQ(Ask("LINESTOP"), Reply('0', ""));
  // The line waits for the cradle again and serves the next call.
  for (int i = 0; i < 100 && Output().find("READY..", first_call) == std::string::npos; ++i)
    SeeOutput("\x01 reads on for a while", 100ms);
  ASSERT_NE(Output().find("READY..", first_call), std::string::npos) << Output();
  // No OPEN precedes this: with the connection gone the reply would be status 1, IP NOT OPEN.
  EXPECT_EQ(Ask("IPCOMM,CWD,.", 600, 15s), Reply('0', "IP CHG DIR SUCCESSFUL"));
  EXPECT_EQ(Ask("IPCOMM,CLOSE", 600, 15s), Reply('0', "IP CLOSE SUCCESSFUL"));
}

}  // namespace
