// Programs and commands the terminal starts on the PC: LOAD, LOADD, EXEC, EXECD, SYSTEM and
// STAT over the line with the real program, small shell scripts as the programs; and the
// reaping of programs that nobody watches any more, in this process.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "line_fixture.h"
#include "support/proc_stats.h"
#include "support/web_server.h"
#include "protocol/packet.h"
#include "protocol/programs.h"

extern char** environ;

using namespace std::chrono_literals;
using namespace testing_support;
using std::chrono::steady_clock;

namespace {

// Every program and SYSTEM command file of these tests writes its arguments here, each in
// brackets: "[a b][c]" is two arguments.
constexpr const char* kRecordArgs =
    "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$(dirname \"$0\")/args.txt\"";


class Programs : public LineTest {
 protected:
  void SetUp() override {
    for (const char* d : {"work", "work/sub", "lan", "lan/sub", "abs"})
      ::mkdir((home_ / d).c_str(), 0755);
  }
  void StartWith(const std::string& extra = "", const std::vector<std::string>& args = {}) {
    Start("workdir=" + home_ / "work\r\nlandir=" + home_ / "lan\r\n" + extra, args);
  }
  // A shell script at home/path.
  std::string Script(const std::string& path, const std::string& body, mode_t mode = 0755) {
    std::string full = home_ / path;
    WriteFile(full, "#!/bin/sh\n" + body + "\n");
    ::chmod(full.c_str(), mode);
    return full;
  }
  // The arguments the last program in dir (relative to home) recorded; the record is removed.
  std::string TakeArgs(const std::string& dir = "work") {
    std::string path = home_ / (dir + "/args.txt");
    std::string args = ReadFile(path);
    ::unlink(path.c_str());
    return args;
  }
  // Ask, with the time the reply took.
  std::string TimedAsk(const std::string& body, steady_clock::duration& took,
                       std::chrono::milliseconds total = 15000ms) {
    steady_clock::time_point start = steady_clock::now();
    std::string reply = Ask(body, 600, total);
    took = steady_clock::now() - start;
    return reply;
  }
  std::string Work() const { return home_ / "work/"; }
};

const std::string kBusy = Reply('8', "BUSY", '\x06');

TEST_F(Programs, ExitCodesSignalsAndStartFailures) {
  Script("work/exit3.sh", "exit 3");
  Script("work/exit0.sh", "exit 0");
  Script("work/exit255.sh", "exit 255");
  Script("work/kill9.sh", "kill -9 $$");
  // dockrun blocks SIGTERM and ignores SIGPIPE; a program it starts must do neither.
  Script("work/term.sh", "kill -TERM $$\nexit 7");
  Script("work/pipe.sh", "kill -PIPE $$\nexit 7");
  Script("work/plain.sh", "exit 0", 0644);
  StartWith();
  struct Case {
    std::string body;
    std::string reply;
  } cases[] = {
      {"STAT", Reply('1', "PROG STAT ERROR")},
      {"LOAD,exit3.sh", Reply('0', "0003DONE")},
      {"STAT", Reply('1', "PROG STAT ERROR")},  // the end was reported
      {"LOAD,exit0.sh", Reply('0', "0000DONE")},
      {"LOAD,exit255.sh", Reply('0', "0255DONE")},
      {"LOAD,kill9.sh", Reply('0', "-0009DONE")},
      {"LOAD,term.sh", Reply('0', "-0015DONE")},
      {"LOAD,pipe.sh", Reply('0', "-0013DONE")},
      {"EXEC,exit3.sh,x", Reply('0', "0003DONE")},
      {"EXECD," + Work() + "exit255.sh", Reply('0', "0255DONE")},
      {"LOAD,missing.sh", Reply('1', "PROG LOAD FAILED")},
      {"LOAD,plain.sh", Reply('1', "PROG LOAD FAILED")},  // not executable
      {"EXEC,missing.sh", Reply('1', "PROG LOAD FAILED")},
      {"LOADD,exit3.sh", Reply('1', "PROG LOAD FAILED")},  // no workdir for LOADD
      {"STAT", Reply('1', "PROG STAT ERROR")},
  };
  for (const Case& c : cases) EXPECT_EQ(Ask(c.body), c.reply) << c.body;
}

// A program that outlives the program wait (here 1.5 s): the terminal is told it is busy,
// each STAT waits as long again, and the end is reported once.
TEST_F(Programs, BusyProgramIsPolledWithStat) {
  Script("work/slow.sh", "sleep 3.6\nexit 4");
  timings_ = "program.wait=1500";
  StartWith();
  steady_clock::duration took;
  EXPECT_EQ(TimedAsk("LOAD,slow.sh", took), kBusy);
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, 4000ms);
  EXPECT_EQ(TimedAsk("STAT", took), kBusy);
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, 4000ms);
  EXPECT_EQ(TimedAsk("STAT", took), Reply('0', "0004DONE"));
  EXPECT_LT(took, 1400ms);
  EXPECT_EQ(Ask("STAT"), Reply('1', "PROG STAT ERROR"));
}

TEST_F(Programs, LoadCommandLineByCurrentDirectory) {
  Script("work/args.sh", kRecordArgs);
  Script("work/my prog.sh", kRecordArgs);
  Script("abs/args.sh", kRecordArgs);
  StartWith("", {"-V"});
  const std::string work = Work();
  struct Case {
    std::string cwd;  // CWD field, or empty for none
    std::string load;
    std::string dir;  // where the program records its arguments
    std::string args;
  } cases[] = {
      {"", "LOAD,args.sh,one  two", "work", "[-p" + work + "][one][two]"},
      {"", "LOAD,args.sh", "work", "[-p" + work + "]"},
      {"", "LOAD,my prog.sh,x", "work", "[-p" + work + "][x]"},
      // A subdirectory of workdir is not told: -p is workdir alone.
      {"sub", "LOAD,args.sh,x", "work", "[-p" + work + "][x]"},
      {"*sub", "LOAD,args.sh,x", "work", "[-p" + home_ / "lan/sub/][x]"},
      {"*", "LOAD,args.sh,x", "work", "[-p" + home_ / "lan/][x]"},
      {"+" + home_ / "abs", "LOAD,args.sh,x", "work", "[-p" + home_ / "abs/][x]"},
      {"..", "LOADD," + home_ / "abs/args.sh,y", "abs", "[-p" + work + "][y]"},
  };
  for (const Case& c : cases) {
    if (!c.cwd.empty()) {
      ASSERT_EQ(Ask("CWD," + c.cwd), Reply('0', "")) << c.cwd;
    }
    EXPECT_EQ(Ask(c.load), Reply('0', "0000DONE")) << c.load;
    EXPECT_EQ(TakeArgs(c.dir), c.args) << c.cwd << " " << c.load;
  }
  EXPECT_TRUE(SeeOutput("LOAD [" + work + "args.sh] [*sub/]"));
  EXPECT_TRUE(SeeOutput("Load parms " + work + "args.sh -p" + home_ / "lan/sub/ x"));
  EXPECT_TRUE(SeeOutput("LOADD [" + home_ / "abs/args.sh] []"));
}

// EXEC's command line by the IP server settings, one INI per case.
struct ExecCase {
  const char* name;
  const char* setup;
  const char* body;  // "{home}" stands for the home directory
  const char* args;
};

void PrintTo(const ExecCase& c, std::ostream* os) { *os << c.body; }

class ExecCommandLine : public Programs, public ::testing::WithParamInterface<ExecCase> {};

TEST_P(ExecCommandLine, IsWhatTheProgramReceives) {
  const ExecCase& c = GetParam();
  Script("work/args.sh", kRecordArgs);
  Script("abs/args.sh", kRecordArgs);
  StartWith(c.setup);
  std::string body = c.body;
  size_t at = body.find("{home}");
  if (at != std::string::npos) body.replace(at, 6, home_.path());
  EXPECT_EQ(Ask(body), Reply('0', "0000DONE"));
  EXPECT_EQ(TakeArgs(at == std::string::npos ? "work" : "abs"), c.args);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ExecCommandLine,
    ::testing::Values(
        ExecCase{"Plain", "", "EXEC,args.sh,a  b", "[a][b]"},
        ExecCase{"NoArgument", "", "EXEC,args.sh", ""},
        ExecCase{"HostOnly", "iphost=host.example\r\n", "EXEC,args.sh", "[-hhost.example]"},
        ExecCase{"HostAndPort", "iphost=10.0.0.1\r\nipport=4000\r\n", "EXEC,args.sh,x",
                 "[-h10.0.0.1][-s4000][x]"},
        ExecCase{"PortWithoutHost", "ipport=4000\r\n", "EXEC,args.sh,x", "[x]"},
        ExecCase{"DirectPath", "iphost=h\r\n", "EXECD,{home}abs/args.sh,x", "[-hh][x]"}),
    [](const ::testing::TestParamInfo<ExecCase>& info) { return std::string(info.param.name); });

// The serial line and dockrun's other descriptors are not left open in a program.
TEST_F(Programs, ProgramsGetOnlyTheStandardDescriptors) {
  Script("work/fds.sh",
         "ls /proc/$$/fd > \"$(dirname \"$0\")/fds.txt\"\n"
         "readlink /proc/$$/fd/* > \"$(dirname \"$0\")/links.txt\"\n"
         "readlink /proc/$$/fd/0 > \"$(dirname \"$0\")/stdin.txt\"");
  StartWith();
  ASSERT_EQ(Ask("LOAD,fds.sh"), Reply('0', "0000DONE"));
  std::istringstream fds(ReadFile(home_ / "work/fds.txt"));
  std::string low;  // the shell keeps its own descriptors at 10 and above
  for (std::string fd; fds >> fd;)
    if (std::stoi(fd) < 10) low += fd + " ";
  EXPECT_EQ(low, "0 1 2 ");
  EXPECT_EQ(ReadFile(home_ / "work/stdin.txt"), "/dev/null\n");
  EXPECT_EQ(ReadFile(home_ / "work/links.txt").find(line_.slave_path()), std::string::npos);
}

// Each text from the terminal reaches the command file as one argument and adds no command.
// PW names the home directory in dockrun's environment, for the injected commands to use.
TEST_F(Programs, SystemQuotesEveryTerminalText) {
  ::setenv("PW", home_.path().c_str(), 1);
  Script("work/it's a cmd", std::string(kRecordArgs) + "\nexit 3");
  StartWith("", {"-V"});
  const std::string work = Work();
  const char* arguments[] = {"x;touch $PW/p1", "$(touch $PW/p2)", "`touch $PW/p3`",
                             "it's", "a  b", "x' ; touch $PW/p4 ; '"};
  for (const char* argument : arguments) {
    EXPECT_EQ(Ask(std::string("SYSTEM,it's a cmd,") + argument), Reply('0', "0000DONE"))
        << argument;
    EXPECT_EQ(TakeArgs(), "[" + work + "][" + argument + "]") << argument;
  }
  EXPECT_EQ(Ask("SYSTEM,it's a cmd"), Reply('0', "0000DONE"));
  EXPECT_EQ(TakeArgs(), "[" + work + "]") << "an empty argument is left out";
  for (const char* marker : {"p1", "p2", "p3", "p4"}) EXPECT_FALSE(Exists(home_ / marker));
  EXPECT_TRUE(SeeOutput("SYSTEM ['" + work + "it'\\''s a cmd' '" + work + "' 'it'\\''s'] []"));
  ::unsetenv("PW");
}

// The command file must be there and not empty; it is run as a command, so a file without
// execute permission runs nothing (the shell ran, so the reply is still DONE).
TEST_F(Programs, SystemCommandFileMustExistAndBeExecutable) {
  const std::string ran = home_ / "ran";
  WriteFile(home_ / "work/empty.sh", "");
  ::chmod((home_ / "work/empty.sh").c_str(), 0755);
  Script("work/plain.sh", "touch " + ran, 0644);
  Script("work/fails.sh", "touch " + ran + "\nexit 9");
  StartWith();
  EXPECT_EQ(Ask("SYSTEM,missing.sh,x"), Reply('1', "SYSTEM FAILED"));
  EXPECT_EQ(Ask("SYSTEM,empty.sh,x"), Reply('1', "SYSTEM FAILED"));
  EXPECT_EQ(Ask("SYSTEM,plain.sh,x"), Reply('0', "0000DONE"));
  EXPECT_FALSE(Exists(ran));
  EXPECT_EQ(Ask("SYSTEM,fails.sh,x"), Reply('0', "0000DONE")) << "its exit status is not told";
  EXPECT_TRUE(Exists(ran));
}

TEST_F(Programs, SystemWaitsPastTheProgramWait) {
  Script("work/long.sh", "sleep 2\ntouch \"$(dirname \"$0\")/done\"");
  timings_ = "program.wait=500";
  StartWith();
  steady_clock::duration took;
  EXPECT_EQ(TimedAsk("SYSTEM,long.sh", took), Reply('0', "0000DONE"));
  EXPECT_GE(took, 1900ms);
  EXPECT_TRUE(Exists(home_ / "work/done"));
}

// A file the terminal writes over a program while [access] is in force (roots, or only
// disabled verbs) loses its execute bits, and so do a listing and a file a relay fetched for
// it (here from the test web server): EXEC cannot run what the terminal wrote or fetched. Without
// the section the replaced or extended program keeps its mode, as ever.
struct AccessCase {
  const char* name;
  const char* access;  // the [access] lines, "{work}" for the work directory
  bool runs;           // whether EXEC still runs the written file
};

class ProgramsWritten : public Programs, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(ProgramsWritten, ByCopyAppendOrFetch) {
  Script("work/tool.sh", "exit 3");
  Script("work/head.sh", "", 0755);
  Script("work/fetched.sh", "exit 4");
  WriteFile(home_ / "work/mine.txt", "#!/bin/sh\nexit 7\n");
  WriteFile(home_ / "work/tail.txt", "exit 9\n");
  WebServer server;
  WriteFile(server.root() + "remote.sh", "#!/bin/sh\nexit 5\n");
  std::string access = GetParam().access;
  if (size_t at = access.find("{work}"); at != std::string::npos)
    access.replace(at, 6, home_ / "work");
  timings_ = "http.step_pause=1";
  StartWith("iphost=127.0.0.1\r\nipport=" + std::to_string(server.port()) +
            "\r\nipuser=dock\r\n" + (access.empty() ? "" : "[access]\r\n" + access));
  const bool runs = GetParam().runs;
  struct Step {
    std::string write;
    std::string target;
    std::string exec_reply;
  } steps[] = {
      {"COPY,mine.txt,tool.sh", "tool.sh", runs ? Reply('0', "0007DONE") : Reply('1', "PROG LOAD FAILED")},
      {"APPEND,tail.txt,head.sh", "head.sh", runs ? Reply('0', "0009DONE") : Reply('1', "PROG LOAD FAILED")},
      {"WEB,,,,RECV,fetched.sh,remote.sh", "fetched.sh",
       runs ? Reply('0', "0005DONE") : Reply('1', "PROG LOAD FAILED")},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.write);
    EXPECT_EQ(Ask(step.write).substr(0, 2), "\x02" "0");
    struct stat st;
    ASSERT_EQ(::stat((Work() + step.target).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, runs ? 0755u : 0644u);
    EXPECT_EQ(Ask("EXEC," + step.target), step.exec_reply);
  }
  // A listing is written over a program too; its lines hold names the terminal chose.
  Script("work/listing.sh", "exit 6");
  EXPECT_EQ(Ask("DIR,listing.sh").substr(0, 2), "\x02" "0");
  struct stat st;
  ASSERT_EQ(::stat((Work() + "listing.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, runs ? 0755u : 0644u);
}

INSTANTIATE_TEST_SUITE_P(
    Access, ProgramsWritten,
    ::testing::Values(AccessCase{"Roots", "roots={work}\r\n", false},
                      AccessCase{"DisabledVerbsOnly", "disable=GETCALLNO\r\n", false},
                      AccessCase{"NoSection", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Programs replaced by a newer one are still reaped, both while the line waits for the new
// one and while the line is quiet.
TEST_F(Programs, ReplacedProgramsLeaveNoZombies) {
  Script("work/long.sh", "echo $$ > \"$(dirname \"$0\")/pid.$2\"\nsleep 1.6");
  Script("work/exit3.sh", "exit 3");
  timings_ = "program.wait=1000";
  StartWith();
  steady_clock::duration took;
  EXPECT_EQ(TimedAsk("LOAD,long.sh,a", took), kBusy);
  EXPECT_EQ(TimedAsk("LOAD,long.sh,b", took), kBusy);  // a ends while b is waited for
  EXPECT_EQ(Ask("LOAD,exit3.sh"), Reply('0', "0003DONE"));  // b ends after this reply
  EXPECT_TRUE(Exists(home_ / "work/pid.a"));
  EXPECT_TRUE(Exists(home_ / "work/pid.b"));
  Children left;
  for (auto deadline = steady_clock::now() + 8s; steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(200ms);
    left = ChildrenOf(child_->pid());
    if (left.all == 0) break;
  }
  EXPECT_EQ(left.all, 0) << left.zombies << " zombies";
}

// In this process: twenty programs, each replaced before it ends and the last one cleared,
// are all reaped by the time they have ended, with no call into the module; a child that
// someone else started is left to its owner.
TEST(ProgramReaper, ReapsReplacedProgramsAndNoOthers) {
  pid_t other = 0;
  char* true_argv[] = {const_cast<char*>("true"), nullptr};
  ASSERT_EQ(::posix_spawn(&other, "/bin/true", nullptr, nullptr, true_argv, environ), 0);
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(protocol::StartPendingProgram("/bin/sleep", "0.3", protocol::CommandLine::kArguments),
              0);
  protocol::ClearPendingProgram();
  Children left;
  for (auto deadline = steady_clock::now() + 8s; steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(100ms);
    left = ChildrenOf(::getpid());
    if (left.all == 1) break;  // only the other child, a zombie, is left
  }
  EXPECT_EQ(left.all, 1);
  EXPECT_EQ(left.zombies, 1);
  int status = -1;
  EXPECT_EQ(::waitpid(other, &status, WNOHANG), other) << "the other child's status was taken";
  EXPECT_EQ(status, 0);
}

TEST(ProgramWait, RefusesPidsItDidNotStart) {
  pid_t pid = 0;
  ASSERT_EQ(protocol::RunProgram("/bin/sleep", "0.2", protocol::CommandLine::kArguments, pid), 0);
  for (pid_t wrong : {0, -1, 1}) {
    pid_t handle = wrong;
    int code = 99;
    EXPECT_EQ(protocol::WaitProgram(handle, code, 100ms), protocol::kProgramWaitFailed) << wrong;
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(code, 99);
  }
  int code = 0;
  EXPECT_EQ(protocol::WaitProgram(pid, code), protocol::kProgramEnded) << "still ours to reap";
  EXPECT_EQ(pid, 0);
}

// The outcomes a Linux program cannot produce over the line: exit codes beyond 255 and a
// failed wait.
TEST(ProgramReply, FormatsEveryOutcome) {
  struct Case {
    int result;
    int code;
    uint8_t lead;
    std::string body;
  } cases[] = {
      {protocol::kProgramEnded, 12345, protocol::kStx, "012345DONE"},
      {protocol::kProgramEnded, -9, protocol::kStx, "0-0009DONE"},
      {protocol::kProgramEnded, -70000, protocol::kStx, "0-70000DONE"},
      {protocol::kProgramRunning, 0, protocol::kAck, "8BUSY"},
      {protocol::kProgramWaitFailed, 0, protocol::kStx, "1APPLICATION EXIT ERROR"},
      {protocol::kNoPendingProgram, 0, protocol::kStx, "1PROG STAT ERROR"},
  };
  for (const Case& c : cases) {
    protocol::Reply r = protocol::ProgramReply(c.result, c.code);
    EXPECT_EQ(r.lead, c.lead) << c.body;
    EXPECT_EQ(r.body, c.body);
  }
}

}  // namespace
