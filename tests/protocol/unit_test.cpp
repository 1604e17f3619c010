// The pieces of the call driver that need no line: fields, masking, framing, names and the
// call number store.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "config/settings.h"
#include "config/startup.h"
#include "protocol/call.h"
#include "protocol/call_number.h"
#include "protocol/fields.h"
#include "io/fd_transport.h"
#include "serial/comm.h"
#include "protocol/names.h"
#include "protocol/secrets.h"
#include "protocol/xmodem.h"
#include "ui/memory_window.h"
#include "support/temp_dir.h"

using namespace protocol;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

TEST(ParseFields, SplitsCutsAndStops) {
  Fields f;
  ParseFields("CWD,+/tmp", f);
  EXPECT_EQ(f[0], "CWD");
  EXPECT_EQ(f[1], "+/tmp");
  EXPECT_EQ(f[2], "");

  // The 64th and later characters of an overlong field are dropped, not carried into the next one,
  // so "b" still lands in slot 1.
  ParseFields(std::string(70, 'a') + ",b", f);
  EXPECT_EQ(f[0], std::string(63, 'a'));
  EXPECT_EQ(f[1], "b");

  ParseFields("0,1,2,3,4,5,6,7,8,9", f);
  EXPECT_EQ(f[7], "7");
  // The same Fields object is reused on purpose: slot 1 still holds "1" from the call before, so
  // an empty field has to overwrite it.
  ParseFields("A,,C", f);
  EXPECT_EQ(f[1], "");
  EXPECT_EQ(f[2], "C");
  // The explicit length of 5 carries the NUL into the string. Parsing ends there, so neither "Y"
  // nor "Z" turns up in a slot.
  ParseFields(std::string("X\0Y,Z", 5), f);
  EXPECT_EQ(f[0], "X");
  EXPECT_EQ(f[1], "");
  ParseFields("", f);
  EXPECT_EQ(f[0], "");
}

TEST(Secrets, PasswordAndCipherAreMasked) {
  EXPECT_EQ(MaskBody("FTP,OPEN,host,user,secret,1"), "FTP,OPEN,host,user,****,1");
  EXPECT_EQ(MaskBody("FTP,CIPHER,k3y"), "FTP,CIPHER,****");
  EXPECT_EQ(MaskBody("FTP,OPEN"), "FTP,OPEN");
  // Here "c" sits in the slot where OPEN has its password and "a" where CIPHER has its key, so
  // masking must depend on the sub-command, not on position alone.
  EXPECT_EQ(MaskBody("FTP,SEND,a,b,c"), "FTP,SEND,a,b,c");
  EXPECT_EQ(MaskBody("CWD,secret"), "CWD,secret");
  Fields f;
  ParseFields("FTP,CIPHER,k3y", f);
  // Masking works on a copy; the fields themselves must keep the real key for the command that
  // uses it.
  EXPECT_EQ(MaskFields(f)[2], "****");
  EXPECT_EQ(f[2], "k3y");
}

TEST(FrameReply, WorkedExampleAndLoneBytes) {
  Reply r;
  r.Set('0', "V5.05");
  // The last byte is the low byte of the sum of code and text: 30+56+35+2E+30+35 = 14E hex, giving
  // 4E. The lead byte is not counted. The literal is split because "\x020" would be read as one
  // escape.
  EXPECT_EQ(FrameReply(r), std::string("\x02" "0V5.05\x4e"));
  Reply busy;
  busy.Set('8', "BUSY", kAck);
  EXPECT_EQ(FrameReply(busy)[0], '\x06');
  // A reply that was never set goes out as a single CAN, with neither text nor check byte.
  EXPECT_EQ(FrameReply(Reply{}), "\x18");
  Reply nak;
  nak.lead = kNak;
  EXPECT_EQ(FrameReply(nak), "\x15");
}

TEST(Crc16, Xmodem) {
  const std::string check = "123456789";
  // 0x31C3 is the published check value of CRC-16/XMODEM for these nine digits.
  EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0x31C3);
  EXPECT_EQ(Crc16(nullptr, 0), 0);
}

class Names : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir((dir_ / "Work").c_str(), 0755);
    ::mkdir((dir_ / "Work/Sub").c_str(), 0755);
    ::mkdir((dir_ / "lan").c_str(), 0755);
    WriteFile(dir_ / "Work/Sub/Data.TXT", "x");
    // Two names that differ only in case make a lookup ambiguous; this needs a case-sensitive file
    // system.
    WriteFile(dir_ / "Work/twin", "1");
    WriteFile(dir_ / "Work/TWIN", "2");
    s_.workdir = dir_ / "Work/";
    s_.landir = dir_ / "lan/";
  }
  TempDir dir_;
  config::Settings s_;
};

TEST_F(Names, PathRule) {
  EXPECT_EQ(ResolvePath("", "a.txt", s_), dir_ / "Work/a.txt");
  // Backslashes become slashes, and both parts then take the case found on disk.
  EXPECT_EQ(ResolvePath("sub\\", "data.txt", s_), dir_ / "Work/Sub/Data.TXT");
  EXPECT_EQ(ResolvePath("*", "x", s_), dir_ / "lan/x");
  EXPECT_EQ(ResolvePath("*in/", "x", s_), dir_ / "lan/in/x");
  // A plus sign makes the path absolute: workdir is not put in front and the drive letter is
  // dropped.
  EXPECT_EQ(ResolvePath("+C:\\abs\\", "x", s_), "/abs/x");
  EXPECT_EQ(ResolvePath("+/", "x", s_), "/x");
  config::Settings no_lan = s_;
  no_lan.landir.clear();
  // Without a landir the star has no special meaning and stays as an ordinary character of the
  // name under workdir.
  EXPECT_EQ(ResolvePath("*", "x", no_lan), dir_ / "Work/*x");
}

TEST_F(Names, CaseIsMatchedOnlyWhenUnique) {
  EXPECT_EQ(LinuxPath(dir_ / "WORK/SUB/data.txt"), dir_ / "Work/Sub/Data.TXT");
  EXPECT_EQ(LinuxPath(dir_ / "Work/Twin"), dir_ / "Work/Twin") << "two candidates: as written";
  EXPECT_EQ(LinuxPath(dir_ / "work/new.txt"), dir_ / "Work/new.txt") << "a new file keeps its name";
  // An exact match wins even though TWIN would also fit when case is ignored.
  EXPECT_EQ(LinuxPath(dir_ / "Work/twin"), dir_ / "Work/twin");
}

class CallNumbers : public ::testing::Test {
 protected:
  void SetUp() override {
    config::Startup().home = dir_.path();
    ui::SetMainWindow(&window_);
  }
  // The global window pointer must be cleared before window_ is destroyed with the fixture.
  void TearDown() override { ui::SetMainWindow(nullptr); }
  std::string file_ = "DRCALLNO.DAT";
  TempDir dir_;
  ui::MemoryWindow window_;
};

TEST_F(CallNumbers, CountsWrapsAndKeepsSixteenBytes) {
  // Each row gives the file before, the number taken and the digits stored for the next call.
  // 99999 wraps to 1; "  7xyz" reads as 7, as leading blanks are skipped and reading stops at the
  // first non-digit; "abc" counts as 0.
  struct Case {
    std::string before;
    long number;
    std::string after;
  } cases[] = {
      {"", 1, "2"},
      {"99999", 99999, "1"},
      {std::string("42") + std::string(14, '\0'), 42, "43"},
      {"  7xyz", 7, "8"},
      {"abc", 0, "1"},
  };
  for (const Case& c : cases) {
    // An empty "before" stands for a missing file, not for one of zero length.
    if (c.before.empty())
      ::unlink((dir_ / file_).c_str());
    else
      WriteFile(dir_ / file_, c.before);
    EXPECT_EQ(TakeCallNumber(), 0);
    EXPECT_EQ(CurrentCallNumber(), c.number) << c.before;
    // The record is padded with NULs to 16 bytes, so "43" is followed by 14 of them and no digit
    // of a longer old number survives.
    std::string expect = c.after + std::string(16 - c.after.size(), '\0');
    EXPECT_EQ(ReadFile(dir_ / file_), expect) << c.before;
  }
  EXPECT_EQ(window_.Text(ui::kCallBox), "Last Call: 0");
}

TEST_F(CallNumbers, WaitsForAFileHeldByAnotherProcess) {
  WriteFile(dir_ / file_, "10");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child opens the file itself: a flock belongs to the open file description, so a
    // descriptor inherited from the parent would share the lock instead of blocking it.
    int fd = ::open((dir_ / file_).c_str(), O_RDWR);
    ::flock(fd, LOCK_EX);
    (void)!::write(ready[1], "L", 1);
    ::usleep(3000 * 1000);
    ::_exit(0);
  }
  char c;
  // The byte arrives only after the child has called flock, so the clock cannot start before that.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  auto start = std::chrono::steady_clock::now();
  TakeCallNumber();
  auto waited = std::chrono::steady_clock::now() - start;
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(CurrentCallNumber(), 10);
  // The child sleeps 3000 ms from about the moment the clock starts; the 500 ms of slack covers
  // scheduling delay.
  EXPECT_GE(waited, std::chrono::milliseconds(2500));
  EXPECT_EQ(window_.Text(ui::kCallBox), "Last Call: 10");
}

TEST_F(CallNumbers, UnusableFileGivesZero) {
  config::Startup().home = dir_ / "absent/";
  // A non-zero number is set first, so the 0 below can only come from the failed take.
  SetCurrentCallNumber(5);
  TakeCallNumber();
  EXPECT_EQ(CurrentCallNumber(), 0);
  EXPECT_EQ(window_.Text(ui::kCallBox), "");
}

}  // namespace

namespace {

// The line's fixed times, as the protocol gives them; every other test may shrink them.
TEST(LineTimings, DefaultsAreTheProtocolsTimes) {
  const protocol::LineTimings t;
  EXPECT_EQ(t.call.read_ms, 5000);
  // Six quiet reads of 5000 ms each add up to 30 seconds.
  EXPECT_EQ(t.call.quiet_reads_max, 6);
  EXPECT_EQ(t.call.reply_pause_ms, 20);
  EXPECT_EQ(t.call.receive_pause_ms, 500);
  EXPECT_EQ(t.xmodem.answer_ms, 5000);
  EXPECT_EQ(t.xmodem.start_ms, 30000);
  EXPECT_EQ(t.copy.lock_attempts, 100);
  EXPECT_EQ(t.copy.lock_pause, std::chrono::milliseconds(200));
  EXPECT_EQ(t.call_number.open_attempts, 100);
  EXPECT_EQ(t.call_number.retry_pause, std::chrono::milliseconds(100));
  EXPECT_EQ(t.program_wait, std::chrono::milliseconds(5000));
  EXPECT_EQ(t.modem.reply_timeout_ms, 10000);
  EXPECT_EQ(t.modem.command_settle_ms, 1000);
  EXPECT_EQ(t.modem.poll_pause_ms, 250);
  // 120 polls with pauses of 250 ms make about 30 seconds of waiting after the rings.
  EXPECT_EQ(t.modem.polls_after_rings, 120);
  EXPECT_EQ(t.modem.escape_guard_before_ms, 500);
  EXPECT_EQ(t.modem.escape_guard_after_ms, 1500);
  EXPECT_EQ(t.line.usb_probe_ms, 1000);
  EXPECT_EQ(t.line.usb_rest_ms, 3000);
  EXPECT_EQ(t.line.modem_retry_ms, 1000);
  EXPECT_EQ(t.line.modem_give_up_ms, 2000);
  EXPECT_EQ(t.line.repeat_report_ms, 3600000);
  EXPECT_EQ(t.ftp.reply_byte_ms, 30000);
  EXPECT_EQ(t.ftp.data_ms, 30000);
  EXPECT_EQ(t.ftp.accept_ms, 30000);
  EXPECT_EQ(t.ip.reply_ms, 30000);
  EXPECT_EQ(t.ip.stream_result_ms, 5000);
  EXPECT_EQ(t.ip.stream_receive_ms, 30000);
  EXPECT_EQ(t.http.receive_ms, 30000);
  EXPECT_EQ(t.http.step_pause_ms, 100);
  EXPECT_EQ(t.http.lock_pause_ms, 100);
  EXPECT_EQ(t.http.lock_attempts, 100);
  EXPECT_EQ(t.http.send_ms, 30000);
}

}  // namespace

namespace {

// The handlers receive only the call, so they record their runs here, in order.
std::vector<std::string> g_handled;
void HandleA(protocol::Call& c) { g_handled.push_back("A:" + c.fields[0]); }
void HandleB(protocol::Call& c) { g_handled.push_back("B:" + c.fields[0]); }

// A relay's group is offered after the groups before it; keywords match over their compared
// length, and every matching command is offered the packet.
TEST(CommandTable, GroupsInOrderAndPrefixMatching) {
  protocol::CommandTable table = {{"COPY", 4, HandleA}};
  // GETCALLNO is compared over 8 characters, so GETCALLNX matches as well.
  table.Add({{"COPYD", 5, HandleB}, {"GETCALLNO", 8, HandleB}});
  config::Settings settings;
  protocol::LineTimings timings;
  // Standard input is duplicated because the UniqueFd closes what it owns, and the test process
  // must keep its own descriptor 0.
  auto port = serial::comm_attach(io::MakeFdTransport(base::UniqueFd(::dup(0))), {});
  protocol::Call call(settings, timings, *port, table);
  for (const char* verb : {"COPYD", "COPY", "GETCALLNX", "COP"}) {
    call.fields[0] = verb;
    bool matched = call.commands.Dispatch(call);
    EXPECT_EQ(matched, std::string(verb) != "COP") << verb;
  }
  // COPYD appears twice because it matches COPY over 4 characters and COPYD over 5, the first
  // table's entry coming first. COP is shorter than either and reaches no handler.
  EXPECT_EQ(g_handled, (std::vector<std::string>{"A:COPYD", "B:COPYD", "A:COPY", "B:GETCALLNX"}));
}

// Copies are not counted when made but are when destroyed, so a state that copied its objects
// would also upset the count.
struct Counted {
  static inline int alive = 0;
  Counted() { ++alive; }
  ~Counted() { --alive; }
  int uses = 0;
};

TEST(CallState, MadeOnFirstUseKeptPerTypeEndedWithTheCall) {
  {
    protocol::CallState state;
    // Asking must not create the object, or this check would make its own answer wrong.
    EXPECT_FALSE(state.Has<Counted>());
    ++state.Get<Counted>().uses;
    ++state.Get<Counted>().uses;
    state.Get<std::string>() = "other";
    EXPECT_EQ(state.Get<Counted>().uses, 2);
    EXPECT_EQ(state.Get<std::string>(), "other");
    // Three calls of Get must have made one object, not three.
    EXPECT_EQ(Counted::alive, 1);
  }
  // The inner block has ended the state by now, and its objects must have gone with it.
  EXPECT_EQ(Counted::alive, 0);
}

}  // namespace
