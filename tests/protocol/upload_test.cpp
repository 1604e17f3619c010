// Files the terminal sends (SEND, DBIN) over a pseudo-terminal pair with the real program, the
// test playing the sending terminal byte by byte: which targets are refused before anything
// is sent, what a replaced file keeps, and when the EOT is acknowledged.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <vector>

#include "base/unique_fd.h"
#include "line_fixture.h"
#include "protocol/packet.h"
#include "protocol/xmodem.h"

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

constexpr char kAck = 0x06, kNak = 0x15, kCan = 0x18, kEot = 0x04;

// A 128-byte CRC block as a terminal sends it; data is padded with the usual fill byte.
std::string Block(uint8_t number, std::string data) {
  data.resize(128, '\x1a');
  uint16_t crc = protocol::Crc16(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  return std::string{'\x01', static_cast<char>(number), static_cast<char>(255 - number)} + data +
         static_cast<char>(crc >> 8) + static_cast<char>(crc & 0xff);
}

class Upload : public LineTest {
 protected:
  void SetUp() override {
    for (const char* d : {"work", "work/sub", "work/locked"}) ::mkdir((home_ / d).c_str(), 0755);
  }
  void StartIn(const std::string& extra = "") {
    timings_ = "call.receive_pause=50";
    Start("workdir=" + home_ / "work\r\n" + extra);
  }

  // Sends the command, accepts its reply with ACK and returns what the PC sends first: its
  // start byte, or CAN CAN when it cannot take the file.
  std::string Begin(const std::string& command) {
    EXPECT_EQ(Ask(command), Reply('0', "")) << command;
    line_.Write(std::string(1, kAck));
    return line_.Read(2, 10s, 100ms);
  }
  // Sends data as 128-byte blocks from number 1, each of which must be ACKed, then the EOT;
  // returns the answer to the EOT.
  std::string SendBlocks(const std::string& data) {
    uint8_t number = 1;
    for (size_t at = 0; at < data.size(); at += 128, ++number) {
      line_.Write(Block(number, data.substr(at, 128)));
      EXPECT_EQ(line_.Read(1, 8s), std::string(1, kAck)) << "block " << int(number);
    }
    return Eot();
  }
  std::string Eot() {
    line_.Write(std::string(1, kEot));
    return line_.Read(1, 8s);
  }
  std::string Ls() const {
    std::string names;
    for (const auto& e : std::filesystem::directory_iterator(home_ / "work"))
      names += e.path().filename().string() + " ";
    return names;
  }
};

// Each upload of one call, run as an ordinary user so that file permissions hold.
TEST_F(Upload, TargetsFollowTheRulesOfAPlainOpen) {
  const std::string older = "older content, longer than what replaces it";
  WriteFile(home_ / "work/ro.txt", older);
  ::chmod((home_ / "work/ro.txt").c_str(), 0444);
  WriteFile(home_ / "work/real.txt", older);
  ::symlink("real.txt", (home_ / "work/link.txt").c_str());
  WriteFile(home_ / "work/locked/w.txt", older);
  WriteFile(home_ / "work/mode.txt", older);
  ::chmod((home_ / "work/mode.txt").c_str(), 0640);
  RunUnprivileged();
  // A file of another user (root's, when the program runs as nobody); its own when it cannot.
  WriteFile(home_ / "work/theirs.txt", older);
  if (!unprivileged_) ::chmod((home_ / "work/theirs.txt").c_str(), 0444);
  ::chmod((home_ / "work/locked").c_str(), 0555);
  StartIn();

  struct Case {
    const char* name;
    std::string command;
    int refused;       // the errno logged, 0 when the file is taken
    std::string file;  // a file to look at afterwards
    std::string want;  // what it holds then
  } cases[] = {
      {"directory", "SEND,sub,5", EISDIR, "", ""},
      {"empty name", "SEND,,5", EISDIR, "", ""},
      {"empty DBIN name", "DBIN,,5", EISDIR, "", ""},
      {"missing directory", "SEND,nodir/x.txt,5", ENOENT, "", ""},
      {"read-only file", "SEND,ro.txt,5", EACCES, "work/ro.txt", older},
      {"another user's file", "SEND,theirs.txt,5", EACCES, "work/theirs.txt", older},
      {"symbolic link", "SEND,link.txt,5", 0, "work/real.txt", "fresh"},
      {"read-only directory", "SEND,locked/w.txt,5", 0, "work/locked/w.txt", "fresh"},
      {"kept mode", "SEND,mode.txt,5", 0, "work/mode.txt", "fresh"},
      {"negative size", "SEND,neg.txt,-1", 0, "work/neg.txt", "fresh" + std::string(123, '\x1a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string first = Begin(c.command);
    if (c.refused) {
      EXPECT_EQ(first, std::string(2, kCan)) << "refused before the terminal sends anything";
      EXPECT_TRUE(SeeOutput("XM:File Open: errno [" + std::to_string(c.refused) + "]", 3s))
          << Output();
    } else {
      ASSERT_EQ(first, "C");
      EXPECT_EQ(SendBlocks("fresh"), std::string(1, kAck));
      ASSERT_TRUE(SeeOutput("RECV SUCCESSFUL")) << Output();
    }
    if (!c.file.empty()) {
      EXPECT_EQ(ReadFile(home_ / c.file), c.want);
    }
    EXPECT_EQ(Ask("VERSION"), Reply('0', "V5.05")) << "the call goes on";
  }
  EXPECT_EQ(Output().find("RECV ERROR"), std::string::npos) << Output();
  struct stat st;
  ASSERT_EQ(::lstat((home_ / "work/link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  ASSERT_EQ(::stat((home_ / "work/mode.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Ls().find(".part"), std::string::npos) << "no temporary file is left: " << Ls();
}

TEST_F(Upload, ReplacedFileKeepsItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
  WriteFile(home_ / "work/owned.txt", "old");
  ASSERT_EQ(::chown((home_ / "work/owned.txt").c_str(), kNobody, kNobody), 0);
  StartIn();
  ASSERT_EQ(Begin("SEND,owned.txt,3"), "C");
  EXPECT_EQ(SendBlocks("new"), std::string(1, kAck));
  EXPECT_EQ(ReadFile(home_ / "work/owned.txt"), "new");
  struct stat st;
  ASSERT_EQ(::stat((home_ / "work/owned.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNobody);
}

TEST_F(Upload, LastXmitCopiesOnlyWhatAnUploadReceived) {
  WriteFile(home_ / "work/b.txt", "older b");
  StartIn("savexmit=1\r\n");
  ASSERT_EQ(Begin("SEND,a.txt,5"), "C");
  EXPECT_EQ(SendBlocks("first"), std::string(1, kAck));
  ASSERT_TRUE(SeeOutput("RECV SUCCESSFUL"));
  EXPECT_EQ(Ask("VERSION"), Reply('0', "V5.05"));
  EXPECT_EQ(ReadFile(home_ / "@LASTXMIT"), "first");

  // Cancelled after one block: b.txt keeps its older content, which is not this upload's.
  ASSERT_EQ(Begin("SEND,b.txt,300"), "C");
  line_.Write(Block(1, std::string(128, 'b')));
  EXPECT_EQ(line_.Read(1, 8s), std::string(1, kAck));
  line_.Write(std::string(2, kCan));
  ASSERT_TRUE(SeeOutput("RECV ERROR  RC : -200"));
  // Refused at the start.
  EXPECT_EQ(Begin("SEND,sub,5"), std::string(2, kCan));
  EXPECT_EQ(Ask("VERSION"), Reply('0', "V5.05"));
  EXPECT_EQ(ReadFile(home_ / "work/b.txt"), "older b");
  EXPECT_EQ(ReadFile(home_ / "@LASTXMIT"), "first");
}

// A file sent over a program while [access] is in force loses its execute bits, so EXEC
// cannot run what the terminal sent; without the section it keeps the program's mode.
TEST_F(Upload, SentOverAProgramUnderAccessItCannotBeRun) {
  for (bool access : {true, false}) {
    SCOPED_TRACE(access ? "[access] disable" : "no [access]");
    WriteFile(home_ / "work/run.sh", "#!/bin/sh\nexit 3\n");
    ::chmod((home_ / "work/run.sh").c_str(), 0755);
    StartIn(access ? "[access]\r\ndisable=GETCALLNO\r\n" : "");
    const std::string script = "#!/bin/sh\nexit 7\n";
    ASSERT_EQ(Begin("SEND,run.sh," + std::to_string(script.size())), "C");
    EXPECT_EQ(SendBlocks(script), std::string(1, kAck));
    ASSERT_TRUE(SeeOutput("RECV SUCCESSFUL")) << Output();
    struct stat st;
    ASSERT_EQ(::stat((home_ / "work/run.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, access ? 0644u : 0755u);
    EXPECT_EQ(Ask("EXEC,run.sh"), access ? Reply('1', "PROG LOAD FAILED") : Reply('0', "0007DONE"));
    child_.reset();
  }
}

TEST_F(Upload, BlockZeroAtTheStartIsABadBlock) {
  StartIn();
  ASSERT_EQ(Begin("SEND,z.bin,4"), "C");
  line_.Write(Block(0, "zero"));
  EXPECT_EQ(line_.Read(1, 8s), std::string(1, kNak)) << "nothing came before it to repeat";
  EXPECT_EQ(SendBlocks("one!"), std::string(1, kAck));
  ASSERT_TRUE(SeeOutput("RECV SUCCESSFUL"));
  EXPECT_EQ(ReadFile(home_ / "work/z.bin"), "one!");
  EXPECT_NE(Output().find("XM:DoRecv: Bytes:[133] seq#:[0][1]"), std::string::npos) << Output();
}

TEST_F(Upload, EotIsAcknowledgedOnlyOnceTheFileIsInPlace) {
  StartIn();
  ASSERT_EQ(Begin("SEND,late.bin,4"), "C");
  line_.Write(Block(1, "data"));
  EXPECT_EQ(line_.Read(1, 8s), std::string(1, kAck));
  // The name is taken by a directory meanwhile: the received file cannot be put in place.
  ::mkdir((home_ / "work/late.bin").c_str(), 0755);
  WriteFile(home_ / "work/late.bin/keep", "kept");
  EXPECT_EQ(Eot(), std::string(1, kCan)) << "the terminal must not believe the file arrived";
  ASSERT_TRUE(SeeOutput("RECV ERROR  RC : -104")) << Output();
  EXPECT_NE(Output().find("XM:File Save: rename errno [21]"), std::string::npos) << Output();
  EXPECT_EQ(ReadFile(home_ / "work/late.bin/keep"), "kept");
  EXPECT_EQ(Ls().find(".part"), std::string::npos) << Ls();
  EXPECT_EQ(Ask("VERSION"), Reply('0', "V5.05"));
}

// An upload cut off by a kill -9 leaves its temporary file; the next start removes it, and
// the other leftovers of that form in the directories the program writes, but no file that
// only looks alike and none that a running transfer still holds.
TEST_F(Upload, TemporaryFilesOfAKilledRunAreRemovedAtTheNextStart) {
  for (const char* d : {"lan", "logs", "databin"}) ::mkdir((home_ / d).c_str(), 0755);
  const std::string dirs =
      "landir=" + home_ / "lan\r\nlogfile=APPEND\r\nlogdir=" + home_ / "logs\r\n";
  StartIn(dirs);
  ASSERT_EQ(Begin("SEND,f.dat,300"), "C");
  line_.Write(Block(1, std::string(128, 'f')));
  ASSERT_EQ(line_.Read(1, 8s), std::string(1, kAck));
  std::string killed;
  for (const auto& e : std::filesystem::directory_iterator(home_ / "work"))
    if (e.path().filename().string().rfind(".f.dat.part", 0) == 0) killed = e.path();
  ASSERT_NE(killed, "") << "the upload is under way: " << Ls();
  child_->Signal(SIGKILL);
  ASSERT_EQ(child_->Wait(10s), -SIGKILL);
  ASSERT_TRUE(Exists(killed));

  // Leftovers of the same form elsewhere, as a killed rewrite or relay fetch leaves them.
  const std::vector<std::string> leftovers = {
      home_ / ".dockrun.ini.tmp4711", home_ / "databin/.d.bin.part0",
      home_ / "lan/.x.txt.part999999", home_ / "logs/.dockrun.log.tmp12"};
  for (const std::string& f : leftovers) WriteFile(f, "partial");
  const std::vector<std::string> alike = {
      home_ / "work/.f.dat.part1234567", home_ / "work/f.dat.part123",
      home_ / "work/.part123",           home_ / "work/.f.dat.partial1",
      home_ / "work/.f.dat.part12x",     home_ / "work/.f.dat.tmp"};
  for (const std::string& f : alike) WriteFile(f, "mine");
  // A transfer of another instance sharing the directory: its maker holds the lock.
  const std::string held = home_ / "work/.g.dat.part31";
  WriteFile(held, "under way");
  base::UniqueFd lock(::open(held.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);

  StartIn(dirs);
  EXPECT_TRUE(SeeOutput("Removed 5 unfinished temporary files")) << Output();
  EXPECT_FALSE(Exists(killed)) << Ls();
  for (const std::string& f : leftovers) EXPECT_FALSE(Exists(f)) << f;
  for (const std::string& f : alike) EXPECT_EQ(ReadFile(f), "mine") << f;
  EXPECT_EQ(ReadFile(held), "under way");
  EXPECT_EQ(Ask("RECV," + held.substr(held.rfind('/') + 1)),
            Reply('1', " " + held + " FILE NOT FOUND"));
}

}  // namespace
