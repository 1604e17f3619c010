// Copy, append, delete and directory listings over the line, with the real program.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <thread>

#include "line_fixture.h"
#include "protocol/dir_list.h"
#include "support/pty.h"
#include "support/small_disk.h"

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

// A small tree for the file verbs: workdir and landir are always set, while databindir is left out
// unless a test passes it, because some verbs behave differently without it.
class FileCommands : public LineTest {
 protected:
  void SetUp() override {
    for (const char* d : {"work", "work/sub", "bin", "lan", "home_databin"})
      ::mkdir((home_ / d).c_str(), 0755);
    WriteFile(home_ / "work/a.txt", "alpha");
    WriteFile(home_ / "work/sub/b.txt", "beta");
    WriteFile(home_ / "top.txt", "top");
  }
  // The extra text goes after the landir line, so each setting in it must end with its own \r\n.
  void StartWith(const std::string& extra = "") {
    Start("workdir=" + home_ / "work\r\nlandir=" + home_ / "lan\r\n" + extra);
  }
};

TEST_F(FileCommands, CopyAppendDeleteReplies) {
  StartWith("databindir=" + home_ / "bin\r\n");
  // The order of the cases matters, as they share files: COPY makes the c.txt that APPEND extends,
  // APPEND makes the new.txt that DELETE removes, and CBIN must read top.txt before DELBIN takes
  // it away.
  struct Case {
    std::string body;
    std::string reply;
  } cases[] = {
      {"COPY,a.txt,c.txt", Reply('0', "COPY SUCCESSFUL")},
      {"COPY,missing.txt,c2.txt", Reply('1', "COPY FAILED")},
      {"COPY,a.txt,c:\\old\\DataBin\\x.dat", Reply('0', "COPY SUCCESSFUL")},
      {"COPYD,sub/b.txt," + home_ / "copyd.txt", Reply('0', "COPY SUCCESSFUL")},
      {"APPEND,a.txt,c.txt", Reply('0', "APPEND SUCCESSFUL")},
      {"APPEND,a.txt,new.txt", Reply('0', "APPEND SUCCESSFUL")},
      {"APPENDD,sub/b.txt," + home_ / "appd.txt", Reply('0', "APPEND SUCCESSFUL")},
      {"APPEND,nothing.txt,c.txt", Reply('1', "APPEND FAILED")},
      {"CBIN,top.txt,t.dat", Reply('0', "CBIN COPY SUCCESSFUL")},
      {"DELETE,new.txt", Reply('0', "DELETE SUCCESSFUL")},
      {"DELETE,never-was.txt", Reply('0', "DELETE SUCCESSFUL")},
      {"DELETED," + home_ / "appd.txt", Reply('0', "DELETE SUCCESSFUL")},
      {"DELBIN,top.txt", Reply('0', "DELETE SUCCESSFUL")},
  };
  for (const Case& c : cases) EXPECT_EQ(Ask(c.body), c.reply) << c.body;
  // One "alpha" from COPY and one from APPEND; the failed APPEND of nothing.txt added nothing.
  EXPECT_EQ(ReadFile(home_ / "work/c.txt"), "alphaalpha");
  // The marker counts in any letter case and what stands before it is dropped, so
  // c:\old\DataBin\x.dat leaves x.dat.
  EXPECT_EQ(ReadFile(home_ / "bin/x.dat"), "alpha") << "the DATABIN\\ marker goes to databindir";
  EXPECT_EQ(ReadFile(home_ / "copyd.txt"), "beta");
  EXPECT_EQ(ReadFile(home_ / "bin/t.dat"), "top");
  EXPECT_FALSE(Exists(home_ / "work/new.txt"));
  EXPECT_FALSE(Exists(home_ / "top.txt"));
  EXPECT_TRUE(SeeOutput("DATABIN Copy: " + home_ / "bin/x.dat"));
  // A delete of a missing file still gets a success reply; error 2 (no such file) shows only in
  // the program's output.
  EXPECT_TRUE(SeeOutput("DELETE FAILED [2] [" + home_ / "work/never-was.txt]"));
  EXPECT_TRUE(SeeOutput("DoCopy CreateFile[S] Err: 2"));
}

// Each CWD sets the directory for the names after it, so these steps cannot be reordered: sub
// first, then landir by "*", then back to work by "+" and a full path.
TEST_F(FileCommands, CurrentDirectoriesAndTheDatabinFallback) {
  WriteFile(home_ / "lan/l.txt", "lan");
  WriteFile(home_ / "top.txt", "top");
  StartWith();
  EXPECT_EQ(Ask("CWD,sub"), Reply('0', ""));
  EXPECT_EQ(Ask("COPY,b.txt,b2.txt"), Reply('0', "COPY SUCCESSFUL"));
  EXPECT_EQ(ReadFile(home_ / "work/sub/b2.txt"), "beta");
  EXPECT_EQ(Ask("APPENDD,a.txt," + home_ / "ad.txt"), Reply('0', "APPEND SUCCESSFUL"))
      << "APPENDD takes workdir, not the current directory";
  EXPECT_EQ(ReadFile(home_ / "ad.txt"), "alpha");
  EXPECT_EQ(Ask("CWD,*"), Reply('0', ""));
  EXPECT_EQ(Ask("COPY,l.txt,l2.txt"), Reply('0', "COPY SUCCESSFUL"));
  EXPECT_EQ(ReadFile(home_ / "lan/l2.txt"), "lan");
  EXPECT_EQ(Ask("CWD,+" + home_ / "work"), Reply('0', ""));
  // Without databindir the DATABIN\ marker is a name like any other.
  ::mkdir((home_ / "work/DATABIN").c_str(), 0755);
  // The backslash becomes a directory separator, so the copy needs the work/DATABIN directory made
  // just above.
  EXPECT_EQ(Ask("COPY,a.txt,DATABIN\\m.txt"), Reply('0', "COPY SUCCESSFUL"));
  EXPECT_EQ(ReadFile(home_ / "work/DATABIN/m.txt"), "alpha");
  // CBIN without databindir: databin/ in the home directory, which must exist.
  EXPECT_EQ(Ask("CBIN,top.txt,t.dat"), Reply('1', "CBIN COPY FAILED"));
  ::mkdir((home_ / "databin").c_str(), 0755);
  // The same request now succeeds with the program still running, so the directory is looked for
  // at each request and not just at the start.
  EXPECT_EQ(Ask("CBIN,top.txt,t.dat"), Reply('0', "CBIN COPY SUCCESSFUL"));
  EXPECT_EQ(ReadFile(home_ / "databin/t.dat"), "top");
}

TEST_F(FileCommands, CopyWaitsForADestinationHeldByAnotherProcess) {
  WriteFile(home_ / "work/held.txt", "old");
  StartWith();
  int ready[2];
  // The pipe tells the parent when the lock is taken; without it the COPY could arrive first and
  // never have to wait.
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child opens the file itself because an flock lock belongs to the open file description.
    // It keeps the lock for 2.5 seconds, and its exit releases it.
    int fd = ::open((home_ / "work/held.txt").c_str(), O_RDWR);
    ::flock(fd, LOCK_EX);
    (void)!::write(ready[1], "L", 1);
    ::usleep(2500 * 1000);
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Ask("COPY,a.txt,held.txt", 600, 15s), Reply('0', "COPY SUCCESSFUL"));
  // The clock starts a little after the lock was taken, so the bound is 2 seconds and not the full
  // 2.5.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(ReadFile(home_ / "work/held.txt"), "alpha");
}

TEST_F(FileCommands, CopyOntoItselfLeavesTheFile) {
  timings_ = "copy.lock_attempts=10,copy.lock_pause=20";
  StartWith();
  EXPECT_EQ(Ask("COPY,a.txt,a.txt", 600, 30s), Reply('1', "COPY FAILED"));
  // A copy that emptied its destination before reading the source would lose the text here, as
  // both are one file.
  EXPECT_EQ(ReadFile(home_ / "work/a.txt"), "alpha");
}

// The program may write no file beyond 4 KiB, as on a full disk: a copy or an append that
// cannot be written whole fails and leaves the destination as it was.
TEST_F(FileCommands, ACopyThatCannotBeWrittenWholeLeavesTheDestination) {
  struct Case {
    const char* body;
    std::string reply;
    const char* destination;
  } cases[] = {
      {"COPY,big.dat,dst.dat", Reply('1', "COPY FAILED"), "dst.dat"},
      {"APPEND,big.dat,dst.dat", Reply('1', "APPEND FAILED"), "dst.dat"},
      {"COPY,big.dat,fresh.dat", Reply('1', "COPY FAILED"), "fresh.dat"},
      {"APPEND,big.dat,fresh.dat", Reply('1', "APPEND FAILED"), "fresh.dat"},
  };
  const std::string earlier(3000, 'e');
  WriteFile(home_ / "work/big.dat", std::string(10000, 'n'));
  WriteFile(home_ / "work/dst.dat", earlier);
  file_size_limit_kib_ = 4;
  StartWith();
  for (const Case& c : cases) {
    EXPECT_EQ(Ask(c.body), c.reply) << c.body;
    if (std::string(c.destination) == "dst.dat")
      EXPECT_EQ(ReadFile(home_ / "work/dst.dat"), earlier) << c.body;
    else
      EXPECT_FALSE(Exists(home_ / "work/fresh.dat")) << c.body;
  }
  EXPECT_EQ(Ask("APPEND,a.txt,dst.dat"), Reply('0', "APPEND SUCCESSFUL"));
  EXPECT_EQ(ReadFile(home_ / "work/dst.dat"), earlier + "alpha");
}

// A directory, a FIFO or an empty name has no size and is never opened: a FIFO would hold
// the line until something writes to it.
TEST_F(FileCommands, OnlyRegularFilesHaveASize) {
  timings_ = "call.read=1000";  // for the end: SIGTERM is seen at the end of a read
  // Two FIFOs, because DELETE really removes the one it is given; the other serves the requests
  // that must be refused.
  ASSERT_EQ(::mkfifo((home_ / "work/pipe").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((home_ / "work/pipe2").c_str(), 0644), 0);
  StartWith();
  const std::string work = home_ / "work/";
  // An empty name joins to the directory itself, which is why the reply to "RECV," shows the work
  // path with its slash and no file name.
  struct Case {
    std::string body;
    std::string reply;
  } cases[] = {
      {"RECV,sub", Reply('1', " " + work + "sub FILE NOT FOUND")},
      {"RECV,", Reply('1', " " + work + " FILE NOT FOUND")},
      {"RECV,pipe", Reply('1', " " + work + "pipe FILE NOT FOUND")},
      {"SYSTEM,", Reply('1', "SYSTEM FAILED")},
      {"SYSTEM,pipe", Reply('1', "SYSTEM FAILED")},
      {"COPY,pipe,p.txt", Reply('1', "COPY FAILED")},
      {"COPY,a.txt,pipe", Reply('1', "COPY FAILED")},
      {"DELETE,sub", Reply('0', "DELETE SUCCESSFUL")},  // size 0 afterwards, as it is
      {"DELETE,pipe2", Reply('0', "DELETE SUCCESSFUL")},
  };
  // The 5 second limit is part of the test: a request that opened a FIFO would block and give no
  // answer in time.
  for (const Case& c : cases) EXPECT_EQ(Ask(c.body, 600, 5s), c.reply) << c.body;
  // Error 21 is "is a directory". As with a missing file, the reply says success and only the
  // output tells of the failure.
  EXPECT_TRUE(SeeOutput("DELETE FAILED [21] [" + work + "sub]"));
  EXPECT_TRUE(Exists(work + "sub")) << "a directory is not removed";
  EXPECT_FALSE(Exists(work + "pipe2"));
  EXPECT_FALSE(Exists(work + "p.txt"));
  EXPECT_EQ(ReadFile(work + "a.txt"), "alpha");
  auto start = std::chrono::steady_clock::now();
  child_->Signal(SIGTERM);
  // Waiting longer than the 8 seconds allowed below lets a slow exit still report its status and
  // fail on time alone.
  EXPECT_EQ(child_->Wait(12s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
}

TEST(DirListLine, Format) {
  std::tm t{};
  t.tm_year = 124;
  t.tm_mon = 1;
  t.tm_mday = 3;
  t.tm_hour = 9;
  t.tm_min = 5;
  // mktime works out daylight saving itself and reads the fields as local time, so the expected
  // 09:05 holds in any time zone as long as the listing also prints local time.
  t.tm_isdst = -1;
  long when = static_cast<long>(std::mktime(&t));
  // The size is set to the right in 8 columns: 1234 gets four blanks before it, besides the blank
  // that separates the fields.
  EXPECT_EQ(protocol::DirListLine(1234, when, "ORDERS.DAT"),
            "-rwxrwxrwx  1  dnh       dnh     1234 Feb 03 09:05 ORDERS.DAT\n");
  // A size of 0 is left blank, yet the date keeps its column.
  EXPECT_EQ(protocol::DirListLine(0, when, "empty"),
            "-rwxrwxrwx  1  dnh       dnh          Feb 03 09:05 empty\n");
  // Nine digits do not fit the 8 columns; the number is printed whole and the rest of the line
  // moves right by one.
  EXPECT_EQ(protocol::DirListLine(123456789, when, "big"),
            "-rwxrwxrwx  1  dnh       dnh 123456789 Feb 03 09:05 big\n");
}

TEST_F(FileCommands, DirListsTheCurrentDirectory) {
  ::mkdir((home_ / "work/listme").c_str(), 0755);
  const std::string d = home_ / "work/listme/";
  WriteFile(d + "zero.txt", "");
  WriteFile(d + "data.txt", "12345");
  // A sparse file with a nine-digit size.
  int fd = ::open((d + "sparse.bin").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(::ftruncate(fd, 123456789), 0);
  ::close(fd);
  ::mkdir((d + "plain").c_str(), 0755);
  ::mkdir((d + "readonly").c_str(), 0555);
  ::mkdir((d + ".hidden").c_str(), 0755);
  StartWith();
  EXPECT_EQ(Ask("CWD,listme"), Reply('0', ""));
  std::string list = d + "list.txt";
  // The six are zero.txt, data.txt, sparse.bin, readonly, .hidden and list.txt itself. The
  // directory plain is left out, while a read-only or a dotted one is listed.
  EXPECT_EQ(Ask("DIR,list.txt"), Reply('0', list + " COUNT 6"));
  std::string text = ReadFile(list);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // Returns the whole line for a name, or an empty string if it is not listed. The blank before
  // the name and the newline after it keep a longer name with the same ending from matching.
  auto line_of = [&text](const std::string& name) {
    size_t at = text.find(" " + name + "\n");
    if (at == std::string::npos) return std::string();
    size_t begin = text.rfind('\n', at);
    // The first line has no newline before it, so it begins at 0.
    begin = begin == std::string::npos ? 0 : begin + 1;
    return text.substr(begin, at + name.size() + 2 - begin);
  };
  // 38 characters reach to the end of the size: 28 up to the second dnh, a blank, the 8 columns
  // and a blank.
  EXPECT_EQ(line_of("data.txt").substr(0, 38), "-rwxrwxrwx  1  dnh       dnh        5 ");
  EXPECT_EQ(line_of("zero.txt").substr(0, 38), "-rwxrwxrwx  1  dnh       dnh          ");
  EXPECT_EQ(line_of("list.txt").substr(0, 38), "-rwxrwxrwx  1  dnh       dnh          ")
      << "the listing is still empty when it lists itself";
  // The size field starts at offset 29.
  EXPECT_EQ(line_of("sparse.bin").substr(29, 10), "123456789 ");
  EXPECT_NE(line_of("readonly"), "");
  EXPECT_NE(line_of(".hidden"), "");
  EXPECT_EQ(line_of("plain"), "");
  EXPECT_EQ(text.find(" .\n"), std::string::npos);
  EXPECT_EQ(text.find(" ..\n"), std::string::npos);
  // Fetch it as the terminal would: RECV reports its size.
  EXPECT_EQ(Ask("RECV,list.txt"), Reply('0', std::to_string(text.size())));
  // RECV's reply offers a transfer that this test does not want; CAN calls it off.
  line_.Write("\x18");
}

TEST_F(FileCommands, DirErrorsAndLongPaths) {
  StartWith();
  EXPECT_EQ(Ask("DIR,nodir/list.txt"),
            Reply('1', "OPEN ERROR {List} [" + home_ / "work/nodir/list.txt] "));
  std::string deep = std::string(60, 'd');
  ::mkdir((home_ / "work/" + deep).c_str(), 0755);
  EXPECT_EQ(Ask("CWD," + deep), Reply('0', ""));
  std::string path = home_ / "work/" + deep + "/l.txt";
  // A reply shows a path of up to 100 characters and the word ftpdir in place of a longer one. The
  // length of home_ can differ between machines, so the expected text is worked out here.
  std::string expect = path.size() <= 100 ? path + " COUNT 1" : "ftpdir COUNT 1";
  EXPECT_EQ(Ask("DIR,l.txt"), Reply('0', expect));
  EXPECT_EQ(Ask("CWD,+" + home_ / "lan"), Reply('0', ""));
  // lan is empty, so the listing counts only itself.
  EXPECT_EQ(Ask("DIR," + std::string("x.txt")), Reply('0', home_ / "lan/x.txt COUNT 1"));
}

TEST_F(FileCommands, PerLineListingNames) {
  // Calls Start directly because StartWith passes no program arguments.
  Start("workdir=" + home_ / "work\r\n", {"-Z1"});
  // The terminal asks for ftpdir, but under -Z1 the file written is ftpdirZDIR2. The writable
  // directory sub is not counted.
  EXPECT_EQ(Ask("DIR,ftpdir"), Reply('0', home_ / "work/ftpdirZDIR2 COUNT 2"));  // a.txt and itself
  EXPECT_TRUE(Exists(home_ / "work/ftpdirZDIR2"));
  std::string text = ReadFile(home_ / "work/ftpdirZDIR2");
  // The terminal uses the plain name again; a size equal to the file's shows that RECV changes it
  // in the same way as DIR.
  EXPECT_EQ(Ask("RECV,ftpdir"), Reply('0', std::to_string(text.size())))
      << "RECV asks for the same instance's listing";
  line_.Write("\x18");
}

}  // namespace

namespace {

// The lines of a listing that end in " name".
int LinesNamed(const std::string& text, const std::string& name) {
  int n = 0;
  for (size_t at = 0; (at = text.find(" " + name + "\n", at)) != std::string::npos; ++at) ++n;
  return n;
}

// A listing target that is no regular file is refused without being opened: a FIFO would
// hold the line until someone opened its other end, a terminal device would get the listing.
TEST_F(FileCommands, DirRefusesTargetsThatAreNoRegularFile) {
  ASSERT_EQ(::mkfifo((home_ / "work/list.fifo").c_str(), 0666), 0);
  PtyPair other;  // a terminal device nobody else writes to
  const std::string pts = other.slave_path();
  ASSERT_EQ(pts.rfind("/dev/pts/", 0), 0u) << pts;
  StartWith();
  struct Case {
    std::string cwd, name, path;
  } cases[] = {
      {"+/dev/pts", pts.substr(9), pts},
      {"+" + home_ / "work", "list.fifo", home_ / "work/list.fifo"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ask("CWD," + c.cwd), Reply('0', ""));
    EXPECT_EQ(Ask("DIR," + c.name), Reply('1', "OPEN ERROR {List} [" + c.path + "] ")) << c.path;
    EXPECT_EQ(Ask("VERSION"), Reply('0', "V5.05")) << "the line still answers after " << c.path;
  }
  // Anything written to the device would be waiting on its other end by now.
  EXPECT_EQ(other.Read(1, 200ms, 100ms), "");
}

// The listing file as the listing shows it: once, empty and made now, also where an earlier
// file of that name was replaced, or (in a directory that takes no new file) rewritten in
// place, which must not keep the older, longer content behind the listing.
TEST_F(FileCommands, DirListsItsOwnFileOnceAsEmpty) {
  WriteFile(home_ / "work/list.txt", "an older listing");
  RunUnprivileged();
  ::mkdir((home_ / "work/fixed").c_str(), 0755);
  WriteFile(home_ / "work/fixed/list.txt", std::string(5000, 'o'));
  ASSERT_EQ(::chmod((home_ / "work/fixed/list.txt").c_str(), 0666), 0);
  ASSERT_EQ(::chmod((home_ / "work/fixed").c_str(), 0555), 0);  // no new file here
  StartWith();
  for (const std::string& dir : {std::string(), std::string("fixed")}) {
    SCOPED_TRACE(dir.empty() ? "replaced" : "in place");
    EXPECT_EQ(Ask("CWD," + dir), Reply('0', ""));
    const std::string path = home_ / "work/" + (dir.empty() ? "" : dir + "/") + "list.txt";
    const std::time_t before = std::time(nullptr);
    const std::string reply = Ask("DIR,list.txt");
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(reply.substr(0, 2 + path.size()), "\x02" "0" + path) << reply;
    const std::string text = ReadFile(path);
    EXPECT_EQ(LinesNamed(text, "list.txt"), 1) << text;
    const size_t at = text.find(" list.txt\n");
    ASSERT_NE(at, std::string::npos) << text;
    const size_t begin = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
    const std::string line = text.substr(begin, at + 10 - begin);
    // Blank size, and the minute of the DIR (which may turn while it is asked).
    EXPECT_TRUE(line == protocol::DirListLine(0, before, "list.txt") ||
                line == protocol::DirListLine(0, after, "list.txt"))
        << line;
    EXPECT_EQ(text.find("ooo"), std::string::npos) << "the older content stayed behind it";
    EXPECT_EQ(text.find(".list.txt."), std::string::npos) << text;
  }
}

// A listing that cannot be written whole fails, is logged, and leaves the earlier listing.
TEST_F(FileCommands, DirThatCannotWriteTheListingFailsAndKeepsTheOldOne) {
  for (int i = 0; i < 120; ++i) WriteFile(home_ / "work/file" + std::to_string(i) + ".dat", "x");
  WriteFile(home_ / "work/list.txt", "the earlier listing");
  file_size_limit_kib_ = 4;  // the listing needs some 7 KiB
  StartWith();
  const std::string path = home_ / "work/list.txt";
  EXPECT_EQ(Ask("DIR,list.txt"), Reply('1', "WRITE ERROR {List} [" + path + "] "));
  EXPECT_TRUE(SeeOutput("WRITE ERROR {List} [" + path + "] write: File too large")) << Output();
  EXPECT_EQ(ReadFile(path), "the earlier listing");
  for (const auto& e : std::filesystem::directory_iterator(home_ / "work"))
    EXPECT_EQ(e.path().filename().string().find(".list.txt."), std::string::npos) << e.path();
  EXPECT_EQ(Ask("VERSION"), Reply('0', "V5.05"));
}

// The same on a disk that is full (ENOSPC), not only a file that may not grow.
TEST_F(FileCommands, DirOnAFullDiskFailsAndKeepsTheOldOne) {
  SmallDisk disk(64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs mount here";
  for (int i = 0; i < 120; ++i) WriteFile(disk / ("file" + std::to_string(i) + ".dat"), "");
  WriteFile(disk / "list.txt", "the earlier listing");
  disk.Fill("filler", 1024);
  StartWith();
  EXPECT_EQ(Ask("CWD,+" + disk.path()), Reply('0', ""));
  const std::string path = disk / "list.txt";
  EXPECT_EQ(Ask("DIR,list.txt"), Reply('1', "WRITE ERROR {List} [" + path + "] "));
  EXPECT_TRUE(SeeOutput("WRITE ERROR {List} [" + path + "]")) << Output();
  EXPECT_EQ(ReadFile(path), "the earlier listing");
}

// A temporary file (an upload or rewrite under way, or left by a run that was killed) is no
// file of its own: not listed, not sent, not relayed.
TEST_F(FileCommands, TemporaryFilesAreNeitherListedNorSent) {
  StartWith();
  EXPECT_EQ(Output().find("unfinished temporary"), std::string::npos) << "there were none";
  const std::string temp = ".a.txt.part123456";
  WriteFile(home_ / "work/" + temp, "half an upload");
  WriteFile(home_ / "work/.x.ini.tmp7", "half a rewrite");
  EXPECT_EQ(Ask("DIR,list.txt"), Reply('0', home_ / "work/list.txt COUNT 2"));  // a.txt, list.txt
  const std::string text = ReadFile(home_ / "work/list.txt");
  EXPECT_EQ(text.find(".part"), std::string::npos) << text;
  EXPECT_EQ(text.find(".tmp"), std::string::npos) << text;
  EXPECT_EQ(LinesNamed(text, "a.txt"), 1) << text;
  EXPECT_EQ(Ask("RECV," + temp), Reply('1', " " + home_ / "work/" + temp + " FILE NOT FOUND"));
}

}  // namespace
