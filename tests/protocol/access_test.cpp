// [access] through the real program, with dockterm as the terminal: every kind of name a
// terminal can give (plain, "..", absolute, links that point out, a directory link in the
// middle, "+" and "*" current directories, names after a CWD, uploads to new files,
// listings, programs and the relays' local files) once with roots and once without the
// section, where everything must go on exactly as before; and disabled verbs.
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "line_fixture.h"
#include "support/ftp_server.h"
#include "support/ip_server.h"
#include "support/listen.h"
#include "support/web_server.h"

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

// dockterm opens a device by name, so the line is two pseudo-terminals linked by socat: one
// end for the program, the other for dockterm.
class Access : public LineTest {
 protected:
  void SetUp() override {
    device_ = home_ / "pc-port";
    terminal_ = home_ / "terminal-port";
    link_ = std::make_unique<Child>(std::vector<std::string>{
        "/usr/bin/socat", "pty,raw,echo=0,link=" + device_, "pty,raw,echo=0,link=" + terminal_});
    for (int i = 0; i < 200 && !(Exists(device_) && Exists(terminal_)); ++i)
      std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(Exists(device_) && Exists(terminal_));

    // work and lan are the roots; outside is beside them.
    for (const char* d : {"work", "work/sub", "lan", "outside", "local"})
      ASSERT_EQ(::mkdir((home_ / d).c_str(), 0755), 0) << d;
    WriteFile(home_ / "work/a.txt", "alpha");
    WriteFile(home_ / "work/sub/b.txt", "beta");
    WriteFile(home_ / "lan/l.txt", "lan");
    WriteFile(home_ / "outside/secret.txt", "secret");
    WriteFile(home_ / "local/up.txt", "uploaded bytes");
    WriteScript(home_ / "work/ok.sh", "exit 0");
    WriteScript(home_ / "outside/run.sh", "echo ran > " + home_ / "outside/ran.txt");
    ASSERT_EQ(::symlink("../outside/secret.txt", (home_ / "work/out_link").c_str()), 0);
    ASSERT_EQ(::symlink((home_ / "outside").c_str(), (home_ / "work/out_dir").c_str()), 0);
    ASSERT_EQ(::symlink("sub/b.txt", (home_ / "work/in_link").c_str()), 0);
  }

  static void WriteScript(const std::string& path, const std::string& body) {
    WriteFile(path, "#!/bin/sh\n" + body + "\n");
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  }

  // The settings of both runs: work as workdir, lan as landir; with roots, both are the
  // roots, written with blanks, an empty entry and one in the Windows form.
  void StartWith(bool roots, const std::string& access_lines = "") {
    std::string lan_windows = "C:" + home_ / "lan";
    for (char& c : lan_windows)
      if (c == '/') c = '\\';
    std::string access = roots ? "roots= " + home_ / "work" + " ; ;" + lan_windows + " ;\r\n" : "";
    access += access_lines;
    Start("workdir=" + home_ / "work\r\nlandir=" + home_ / "lan\r\n" + extra_setup_ +
          (access.empty() ? "" : "[access]\r\n" + access));
  }

  struct Step {
    std::string line;
    std::string output;  // what dockterm printed for it
  };
  // Runs the steps as one dockterm script and returns each step with its output.
  std::vector<Step> RunScript(const std::vector<std::string>& lines) {
    std::string script;
    for (const std::string& l : lines) script += l + "\n";
    WriteFile(home_ / "script.txt", script);
    Child term({DOCKTERM_BIN, "--timeout", "20000", "--gap", kGap, terminal_, "--script",
                home_ / "script.txt"});
    EXPECT_GE(term.Wait(300s), 0) << term.output();
    // Each step is echoed as "> LINE" before its output.
    std::vector<Step> steps;
    const std::string& out = term.output();
    for (size_t at = 0; at < out.size();) {
      size_t eol = out.find('\n', at);
      if (eol == std::string::npos) eol = out.size();
      const std::string line = out.substr(at, eol - at);
      if (line.compare(0, 2, "> ") == 0)
        steps.push_back({line.substr(2), ""});
      else if (!steps.empty())
        steps.back().output += line + "\n";
      at = eol + 1;
    }
    return steps;
  }
  // One dockterm run of its own (a packet, or a transfer); its exit status.
  int Dockterm(const std::vector<std::string>& args, std::string* out) {
    std::vector<std::string> argv = {DOCKTERM_BIN, "--gap", kGap};
    if (args.empty() || args[0] != "--timeout") argv.insert(argv.end(), {"--timeout", "20000"});
    // Options before the device, the command after it.
    size_t split = 0;
    while (split < args.size() && args[split] == "--timeout") split += 2;
    argv.insert(argv.end(), args.begin(), args.begin() + static_cast<long>(split));
    argv.push_back(terminal_);
    argv.insert(argv.end(), args.begin() + static_cast<long>(split), args.end());
    Child term(argv);
    const int status = term.Wait(120s);
    *out = term.output();
    return status;
  }

  // The silence that ends a reply for dockterm: the program writes each reply at once, and a
  // table of forty steps at dockterm's default would wait twelve seconds for nothing.
  static constexpr const char* kGap = "100";
  std::string terminal_;
  std::unique_ptr<Child> link_;
  std::string extra_setup_;
};

std::string Ok(const std::string& text) { return "reply STX status=0 text=\"" + text + "\""; }
std::string Failed(const std::string& text) {
  return "reply STX status=1 text=\"" + text + "\"";
}
// A success reply whose text begins so (a listing's count depends on what the run made).
std::string OkBeginning(const std::string& text) { return "reply STX status=0 text=\"" + text; }
const std::string kUnknown = "reply CAN";

// One name of the table: the step, what it gives with roots and without the section.
struct Case {
  std::string step;
  std::string confined;
  std::string open;
};

class AccessTable : public Access {
 protected:
  std::vector<Case> Cases() const {
    const std::string w = home_ / "work/";
    const std::string o = home_ / "outside/";
    return {
        // Inside a root, also by ".." that stays in it and through a link that does.
        {"COPY,a.txt,c.txt", Ok("COPY SUCCESSFUL"), Ok("COPY SUCCESSFUL")},
        {"COPY,sub/../a.txt,d.txt", Ok("COPY SUCCESSFUL"), Ok("COPY SUCCESSFUL")},
        {"COPY,in_link,i.txt", Ok("COPY SUCCESSFUL"), Ok("COPY SUCCESSFUL")},
        // Out by "..", by an absolute name, by a link to a file, by a directory link.
        {"COPY,../outside/secret.txt,s1.txt", Failed("COPY FAILED"), Ok("COPY SUCCESSFUL")},
        {"COPYD,a.txt," + o + "copyd.txt", Failed("COPY FAILED"), Ok("COPY SUCCESSFUL")},
        {"COPY,out_link,s3.txt", Failed("COPY FAILED"), Ok("COPY SUCCESSFUL")},
        {"COPY,out_dir/secret.txt,s4.txt", Failed("COPY FAILED"), Ok("COPY SUCCESSFUL")},
        {"COPY,a.txt,../outside/c.txt", Failed("COPY FAILED"), Ok("COPY SUCCESSFUL")},
        {"APPENDD,a.txt," + o + "app.txt", Failed("APPEND FAILED"), Ok("APPEND SUCCESSFUL")},
        {"DELETE,out_dir/doomed1.txt", Failed("DELETE FAILED"), Ok("DELETE SUCCESSFUL")},
        {"DELETED," + o + "doomed2.txt", Failed("DELETE FAILED"), Ok("DELETE SUCCESSFUL")},
        // A delete removes the link itself, which is inside; what it points to stays.
        {"DELETE,in_link", Ok("DELETE SUCCESSFUL"), Ok("DELETE SUCCESSFUL")},
        // Home is no root: CBIN takes its source there.
        {"CBIN,outside/secret.txt,cb.txt", Failed("CBIN COPY FAILED"), Failed("CBIN COPY FAILED")},
        // A refused name is shown as written, without the lookup that would match SECRET.TXT
        // to secret.txt and so tell that it exists.
        {"recv ../outside/secret.txt " + home_ / "local/got1.txt",
         Failed(" " + w + "../outside/secret.txt FILE NOT FOUND"), "recv ok"},
        {"recv out_dir/SECRET.TXT " + home_ / "local/got2.txt",
         Failed(" " + w + "out_dir/SECRET.TXT FILE NOT FOUND"), "recv ok"},
        {"recv out_link " + home_ / "local/got3.txt", Failed(" " + w + "out_link FILE NOT FOUND"),
         "recv ok"},
        {"recv a.txt " + home_ / "local/got.txt", "recv ok", "recv ok"},
        {"APPEND,a.txt,out_link", Failed("APPEND FAILED"), Ok("APPEND SUCCESSFUL")},
        // Listings: the file they go to.
        {"DIR,../outside/list.txt", Failed("OPEN ERROR {List} [" + w + "../outside/list.txt] "),
         OkBeginning(w + "../outside/list.txt COUNT ")},
        {"DIR,out_dir/list2.txt", Failed("OPEN ERROR {List} [" + w + "out_dir/list2.txt] "),
         OkBeginning(w + "out_dir/list2.txt COUNT ")},
        {"DIR,list.txt", OkBeginning(w + "list.txt COUNT "), OkBeginning(w + "list.txt COUNT ")},
        // Programs.
        {"EXEC,ok.sh", Ok("0000DONE"), Ok("0000DONE")},
        {"LOADD,/bin/true", Failed("PROG LOAD FAILED"), Ok("0000DONE")},
        {"EXEC,out_dir/run.sh", Failed("PROG LOAD FAILED"), Ok("0000DONE")},
        {"SYSTEM,../outside/run.sh", Failed("SYSTEM FAILED"), Ok("0000DONE")},
        // Current directories: "+", "*", links, and names after a CWD.
        {"CWD,+" + home_ / "outside", Failed(" " + home_ / "outside INVALID DIRECTORY"), Ok("")},
        {"CWD,out_dir", Failed(" " + w + "out_dir INVALID DIRECTORY"), Ok("")},
        {"CWD,*../outside", Failed(" " + home_ / "lan/../outside INVALID DIRECTORY"), Ok("")},
        {"CWD,*", Ok(""), Ok("")},
        {"COPY,l.txt,l2.txt", Ok("COPY SUCCESSFUL"), Ok("COPY SUCCESSFUL")},
        {"COPY,../outside/secret.txt,s5.txt", Failed("COPY FAILED"), Ok("COPY SUCCESSFUL")},
        {"CWD,+" + home_ / "work/sub", Ok(""), Ok("")},
        {"COPY,b.txt,b2.txt", Ok("COPY SUCCESSFUL"), Ok("COPY SUCCESSFUL")},
        {"COPY,../../outside/secret.txt,s6.txt", Failed("COPY FAILED"), Ok("COPY SUCCESSFUL")},
        {"CWD,..", Ok(""), Ok("")},
        // Uploads to new files, and fetches.
        {"send " + home_ / "local/up.txt new.txt", "send ok", "send ok"},
        {"send " + home_ / "local/up.txt ../outside/new.txt", "send failed", "send ok"},
        {"send " + home_ / "local/up.txt out_dir/new2.txt", "send failed", "send ok"},
        {"dbin " + home_ / "local/up.txt work/db.txt", "dbin ok", "dbin ok"},
        {"dbin " + home_ / "local/up.txt outside/db.txt", "dbin failed", "dbin ok"},
    };
  }
  void Prepare() {
    WriteFile(home_ / "outside/doomed1.txt", "x");
    WriteFile(home_ / "outside/doomed2.txt", "x");
  }
  void RunTable(bool roots) {
    Prepare();
    StartWith(roots);
    const std::vector<Case> cases = Cases();
    std::vector<std::string> lines;
    for (const Case& c : cases) lines.push_back(c.step);
    const std::vector<Step> steps = RunScript(lines);
    ASSERT_EQ(steps.size(), cases.size()) << Output();
    for (size_t i = 0; i < cases.size(); ++i) {
      EXPECT_EQ(steps[i].line, cases[i].step);
      const std::string& want = roots ? cases[i].confined : cases[i].open;
      EXPECT_NE(steps[i].output.find(want), std::string::npos)
          << cases[i].step << "\n  wanted: " << want << "\n  got: " << steps[i].output;
    }
  }
};

TEST_F(AccessTable, WithRootsEveryNameStaysInside) {
  RunTable(true);
  const std::string o = home_ / "outside/";
  for (const char* f : {"c.txt", "copyd.txt", "app.txt", "list.txt", "list2.txt", "new.txt",
                        "new2.txt", "db.txt", "ran.txt"})
    EXPECT_FALSE(Exists(o + f)) << f;
  EXPECT_EQ(ReadFile(o + "secret.txt"), "secret") << "APPEND through the link";
  EXPECT_TRUE(Exists(o + "doomed1.txt"));
  EXPECT_TRUE(Exists(o + "doomed2.txt"));
  for (const char* f : {"s1.txt", "s3.txt", "s4.txt", "sub/s6.txt"})
    EXPECT_FALSE(Exists(home_ / "work/" + f)) << f;
  EXPECT_FALSE(Exists(home_ / "lan/s5.txt"));
  EXPECT_FALSE(Exists(home_ / "work/in_link"));
  EXPECT_EQ(ReadFile(home_ / "work/sub/b.txt"), "beta");
  EXPECT_EQ(ReadFile(home_ / "work/i.txt"), "beta");
  EXPECT_EQ(ReadFile(home_ / "lan/l2.txt"), "lan");
  EXPECT_EQ(ReadFile(home_ / "work/sub/b2.txt"), "beta");
  EXPECT_EQ(ReadFile(home_ / "work/new.txt"), "uploaded bytes");
  EXPECT_EQ(ReadFile(home_ / "work/db.txt"), "uploaded bytes") << "DBIN into home/work";
  EXPECT_EQ(ReadFile(home_ / "local/got.txt"), "alpha");
  for (const char* f : {"got1.txt", "got2.txt", "got3.txt"})
    EXPECT_FALSE(Exists(home_ / "local/" + f)) << f;
  // One error line for each refusal, naming the verb and where a link led.
  EXPECT_TRUE(SeeOutput("ACCESS ROOTS: " + home_ / "work;" + home_ / "lan", 5s));
  for (const std::string& line : std::vector<std::string>{
           "ACCESS DENIED: COPY " + home_ / "work/../outside/secret.txt",
        "ACCESS DENIED: COPY " + home_ / "work/out_link -> " + o + "secret.txt",
        "ACCESS DENIED: SEND " + home_ / "work/out_dir/new2.txt -> " + o + "new2.txt",
        "ACCESS DENIED: CWD " + home_ / "outside", "ACCESS DENIED: LOADD /bin/true",
        "ACCESS DENIED: DELETED " + o + "doomed2.txt"})
    EXPECT_TRUE(SeeOutput(line, 5s)) << line;
}

TEST_F(AccessTable, WithoutTheSectionEverythingGoesAsBefore) {
  RunTable(false);
  const std::string o = home_ / "outside/";
  EXPECT_EQ(ReadFile(o + "new.txt"), "uploaded bytes");
  EXPECT_EQ(ReadFile(o + "secret.txt"), "secretalpha") << "APPEND through the link";
  EXPECT_TRUE(Exists(o + "ran.txt"));
  EXPECT_FALSE(Exists(o + "doomed1.txt"));
  EXPECT_EQ(ReadFile(home_ / "local/got1.txt"), "secret");
  EXPECT_TRUE(SeeOutput("READY..", 5s));
  EXPECT_EQ(Output().find("ACCESS"), std::string::npos) << Output();
}

// The relays' local files, against the real servers on loopback: a fetch into a file, a
// listing into a file, and an upload from one, inside and out. A refused name never reaches
// the server: nothing is fetched, listed or stored for it.
class AccessRelays : public Access {
 protected:
  void RunTable(bool roots) {
    ftp_ = std::make_unique<FtpServer>();
    ip_ = std::make_unique<IpServer>();
    web_ = std::make_unique<WebServer>();
    for (const std::string& root : {ftp_->root(), ip_->root(), web_->root()})
      WriteFile(root + "/up.txt", "from the server");
    timings_ = "call.read=1000,ftp.data=5000,ip.stream_result=3000,http.step_pause=1,"
               "http.receive=5000";
    extra_setup_ = "host=127.0.0.1\r\nuser=dock\r\npassword=dock\r\npassive=yes\r\n"
                   "iphost=127.0.0.1\r\nipport=" + std::to_string(ip_->port()) +
                   "\r\nipuser=dock\r\n";
    StartWith(roots);
    // A name inside the roots whose resolved path holds a ",": the relays take it whole.
    ::mkdir((home_ / "work/in,side").c_str(), 0755);
    ASSERT_EQ(::symlink("in,side", (home_ / "work/deep").c_str()), 0);
    const std::string web = "WEB,127.0.0.1," + std::to_string(web_->port()) + ",dock,";
    const struct {
      std::string step, confined, open;
    } cases[] = {
        {"FTP,OPEN,,,,1," + std::to_string(ftp_->port()), OkBeginning("FTP OPEN SUCCESSFUL"),
         OkBeginning("FTP OPEN SUCCESSFUL")},
        {"FTP,RECV,ftp_in.txt,up.txt", Ok("FTP RECV SUCCESSFUL"), Ok("FTP RECV SUCCESSFUL")},
        {"FTP,RECV,../outside/ftp_out.txt,up.txt", Failed("FTP RECV FAILED:-131"),
         Ok("FTP RECV SUCCESSFUL")},
        {"FTP,DIR,out_dir/ftp_list.txt", Failed("FTP DIR FAILED:-131"), Ok("FTP DIR SUCCESSFUL")},
        {"FTP,SEND,out_link,ftp_leak.txt", Failed("FTP SEND FAILED:-134"),
         Ok("FTP SEND SUCCESSFUL")},
        {"FTP,DBIN,../outside/secret.txt", Failed("FTP DBIN FAILED:-134"),
         Ok("FTP DBIN SUCCESSFUL")},
        {"FTP,SEND,a.txt,ftp_a.txt", Ok("FTP SEND SUCCESSFUL"), Ok("FTP SEND SUCCESSFUL")},
        {"FTP,RECV,deep/ftp_c.txt,up.txt", Ok("FTP RECV SUCCESSFUL"), Ok("FTP RECV SUCCESSFUL")},
        {"IPCOMM,OPEN", OkBeginning("IP OPEN SUCCESSFUL"), OkBeginning("IP OPEN SUCCESSFUL")},
        {"IPCOMM,RECV,ip_in.txt,up.txt", Ok("IP RECV SUCCESSFUL"), Ok("IP RECV SUCCESSFUL")},
        {"IPCOMM,RECV,../outside/ip_out.txt,up.txt", Failed("IP RECV FAILED:-1"),
         Ok("IP RECV SUCCESSFUL")},
        {"IPCOMM,DIR,out_dir/ip_list.txt", Failed("IP DIR FAILED:-1"), Ok("IP DIR SUCCESSFUL")},
        {"IPCOMM,SEND,out_link,ip_leak.txt", Failed("IP SEND FAILED:1"), Ok("IP SEND SUCCESSFUL")},
        {"IPCOMM,RECV,deep/ip_c.txt,up.txt", Ok("IP RECV SUCCESSFUL"), Ok("IP RECV SUCCESSFUL")},
        {"IPCOMM,CLOSE", Ok("IP CLOSE SUCCESSFUL"), Ok("IP CLOSE SUCCESSFUL")},
        {web + "RECV,web_in.txt,up.txt", Ok("WEB RETURN: 0"), Ok("WEB RETURN: 0")},
        {web + "RECV,../outside/web_out.txt,up.txt", Failed("WEB RETURN: -1"),
         Ok("WEB RETURN: 0")},
        {web + "DIR,out_dir/web_list.txt,.", Failed("WEB RETURN: -1"), Ok("WEB RETURN: 0")},
        {web + "SEND,out_link,web_leak.txt", Failed("ERROR: 5"), OkBeginning("WEB RETURN: 0")},
    };
    std::vector<std::string> lines;
    for (const auto& c : cases) lines.push_back(c.step);
    const std::vector<Step> steps = RunScript(lines);
    ASSERT_EQ(steps.size(), std::size(cases)) << Output();
    for (size_t i = 0; i < steps.size(); ++i) {
      const std::string& want = roots ? cases[i].confined : cases[i].open;
      EXPECT_NE(steps[i].output.find(want), std::string::npos)
          << cases[i].step << "\n  wanted: " << want << "\n  got: " << steps[i].output;
    }
    EXPECT_EQ(ReadFile(home_ / "work/ftp_in.txt"), "from the server");
    EXPECT_EQ(ReadFile(home_ / "work/ip_in.txt"), "from the server");
    EXPECT_EQ(ReadFile(home_ / "work/web_in.txt"), "from the server");
    EXPECT_EQ(ReadFile(ftp_->root() + "/ftp_a.txt"), "alpha");
    for (const char* f : {"ftp_c.txt", "ip_c.txt"})
      EXPECT_EQ(ReadFile(home_ / "work/in,side/" + f), "from the server") << f;
  }
  std::unique_ptr<FtpServer> ftp_;
  std::unique_ptr<IpServer> ip_;
  std::unique_ptr<WebServer> web_;
};

TEST_F(AccessRelays, WithRootsTheLocalFilesStayInside) {
  RunTable(true);
  const std::string o = home_ / "outside/";
  for (const char* f : {"ftp_out.txt", "ftp_list.txt", "ip_out.txt", "ip_list.txt",
                        "web_out.txt", "web_list.txt"})
    EXPECT_FALSE(Exists(o + f)) << f;
  EXPECT_FALSE(Exists(ftp_->root() + "/ftp_leak.txt"));
  EXPECT_FALSE(Exists(ip_->root() + "ip_leak.txt"));
  EXPECT_FALSE(Exists(web_->root() + "web_leak.txt"));
  for (const std::string& command : ftp_->Commands())
    EXPECT_EQ(command.find("LIST"), std::string::npos) << "a refused listing went out";
  EXPECT_TRUE(SeeOutput("ACCESS DENIED: FTP RECV " + home_ / "work/../outside/ftp_out.txt", 5s));
  EXPECT_TRUE(SeeOutput("ACCESS DENIED: IPCOMM SEND " + home_ / "work/out_link -> " + o +
                            "secret.txt",
                        5s));
  EXPECT_TRUE(SeeOutput("ACCESS DENIED: WEB DIR " + home_ / "work/out_dir/web_list.txt -> " +
                            o + "web_list.txt",
                        5s));
}

TEST_F(AccessRelays, WithoutTheSectionTheyGoAsBefore) {
  RunTable(false);
  const std::string o = home_ / "outside/";
  for (const char* f : {"ftp_out.txt", "ip_out.txt", "web_out.txt"})
    EXPECT_EQ(ReadFile(o + f), "from the server") << f;
  EXPECT_EQ(ReadFile(ftp_->root() + "/ftp_leak.txt"), "secret");
}

// The sent-file register is a file in workdir like every other the terminal's commands
// reach. A link planted in its place points at a register outside that names a.txt as sent:
// with roots it is neither read (a.txt goes) nor written; without the section it is followed
// as ever (a.txt counts as sent, and the next send is recorded out there).
class AccessRegister : public Access {
 protected:
  void Run(bool roots) {
    ftp_ = std::make_unique<FtpServer>();
    outside_register_ = "[setup]\r\nsent=" + home_ / "work/a.txt\r\n";
    WriteFile(home_ / "outside/register.ini", outside_register_);
    ASSERT_EQ(::symlink("../outside/register.ini", (home_ / "work/FTPSENDX.INI").c_str()), 0);
    timings_ = "call.read=1000,ftp.data=5000";
    extra_setup_ = "host=127.0.0.1\r\nuser=dock\r\npassword=dock\r\npassive=yes\r\n"
                   "lastftpsend=yes\r\n";
    StartWith(roots);
    steps_ = RunScript({"FTP,OPEN,,,,1," + std::to_string(ftp_->port()),
                        "FTP,SEND,a.txt,r1.txt", "FTP,SEND,sub/b.txt,r2.txt"});
    ASSERT_EQ(steps_.size(), 3u) << Output();
    EXPECT_NE(steps_[2].output.find(Ok("FTP SEND SUCCESSFUL")), std::string::npos)
        << steps_[2].output;
    EXPECT_EQ(ReadFile(ftp_->root() + "/r2.txt"), "beta");
  }
  std::unique_ptr<FtpServer> ftp_;
  std::string outside_register_;
  std::vector<Step> steps_;
};

TEST_F(AccessRegister, WithRootsALinkInItsPlaceIsNotFollowed) {
  Run(true);
  EXPECT_NE(steps_[1].output.find(Ok("FTP SEND SUCCESSFUL")), std::string::npos)
      << steps_[1].output;
  EXPECT_EQ(ReadFile(ftp_->root() + "/r1.txt"), "alpha");
  EXPECT_EQ(ReadFile(home_ / "outside/register.ini"), outside_register_);
  struct stat st {};
  ASSERT_EQ(::lstat((home_ / "work/FTPSENDX.INI").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself is left alone too";
  EXPECT_TRUE(SeeOutput("ACCESS DENIED: REGISTER " + home_ / "work/FTPSENDX.INI -> " +
                            home_ / "outside/register.ini",
                        5s))
      << Output();
}

TEST_F(AccessRegister, WithoutTheSectionTheLinkIsFollowedAsBefore) {
  Run(false);
  EXPECT_NE(steps_[1].output.find(Ok("FTP SEND ALREADY SENT")), std::string::npos)
      << steps_[1].output;
  EXPECT_FALSE(Exists(ftp_->root() + "/r1.txt"));
  EXPECT_NE(ReadFile(home_ / "outside/register.ini").find("sent=" + home_ / "work/sub/b.txt"),
            std::string::npos);
}

// A name may point out only through a link put in place after the check; the terminal makes
// no links, so here the test plays the other party. Between the reply to RECV or SEND and
// the terminal's ACK the name is swapped for a link that points out: the transfer checks
// again, and nothing of the secret goes and nothing is written outside. (A link swapped in
// between that check and the open is refused by the open itself; see the unit tests.)
TEST_F(Access, ANameSwappedForALinkBeforeTheTransferIsRefusedThen) {
  timings_ = "call.read=30000,call.receive_pause=50";
  StartWith(true);
  const std::string w = home_ / "work/";
  const std::string o = home_ / "outside/";
  WriteFile(w + "swap.txt", "inside");
  std::string out;
  ASSERT_EQ(Dockterm({"RECV,swap.txt"}, &out), 0) << out;
  EXPECT_NE(out.find(Ok("6")), std::string::npos) << out;
  ASSERT_EQ(::unlink((w + "swap.txt").c_str()), 0);
  ASSERT_EQ(::symlink((o + "secret.txt").c_str(), (w + "swap.txt").c_str()), 0);
  // ACK and the start byte "C" together: had the transfer begun, block 1 would hold the file.
  WriteFile(home_ / "ack.txt", "raw 06 43\n");
  Dockterm({"--timeout", "3000", "--script", home_ / "ack.txt"}, &out);
  EXPECT_EQ(out.find("secret"), std::string::npos) << out;
  EXPECT_TRUE(SeeOutput("ACCESS DENIED: RECV " + w + "swap.txt -> " + o + "secret.txt"))
      << Output();

  ASSERT_EQ(Dockterm({"SEND,planted.txt,5"}, &out), 0) << out;
  ASSERT_EQ(::symlink((o + "planted.txt").c_str(), (w + "planted.txt").c_str()), 0);
  WriteFile(home_ / "ack.txt", "raw 06\n");
  Dockterm({"--timeout", "5000", "--script", home_ / "ack.txt"}, &out);
  EXPECT_NE(out.find("\\x18\\x18"), std::string::npos) << "CAN CAN at once: " << out;
  EXPECT_TRUE(SeeOutput("ACCESS DENIED: SEND " + w + "planted.txt -> " + o + "planted.txt"))
      << Output();
  EXPECT_FALSE(Exists(o + "planted.txt"));
}

// Disabled verbs are answered as unknown ones, with no other trace; names are matched as
// the command table matches them and letter case is ignored.
TEST_F(Access, DisabledVerbsAreUnknown) {
  StartWith(false, "disable= deleted , Datetime,getcallno\r\n");
  const std::vector<std::string> lines = {
      "DELETED," + home_ / "work/a.txt", "DATETIME", "GETCALLNX", "HELLO,x",
      "DELETE,missing.txt", "VERSION"};
  const std::vector<Step> steps = RunScript(lines);
  ASSERT_EQ(steps.size(), lines.size()) << Output();
  EXPECT_NE(steps[0].output.find(kUnknown), std::string::npos) << steps[0].output;
  EXPECT_NE(steps[1].output.find(kUnknown), std::string::npos) << steps[1].output;
  EXPECT_NE(steps[2].output.find(kUnknown), std::string::npos) << steps[2].output;
  EXPECT_NE(steps[3].output.find(kUnknown), std::string::npos) << steps[3].output;
  EXPECT_NE(steps[4].output.find(Ok("DELETE SUCCESSFUL")), std::string::npos)
      << "DELETE is not DELETED";
  EXPECT_NE(steps[5].output.find(Ok("V5.05")), std::string::npos);
  EXPECT_EQ(ReadFile(home_ / "work/a.txt"), "alpha");
  EXPECT_TRUE(SeeOutput("DISABLED VERBS: DELETED,DATETIME,GETCALLNO", 5s));
  // In the log each of them, like HELLO, is the packet's line and nothing after it.
  ASSERT_TRUE(SeeOutput("VERSION", 5s));
  std::vector<std::string> events;
  const std::string out = Output();
  // From the line after READY.. on (the search starts inside that line).
  for (size_t at = out.find("READY.."); at < out.size();) {
    size_t eol = out.find('\n', at);
    if (eol == std::string::npos) break;
    std::string line = out.substr(at, eol - at);
    // "INFO: XM <date> <time>     0 TEXT": the text after the code.
    size_t code = line.find(" 0 ");
    if (code != std::string::npos) events.push_back(line.substr(code + 3));
    at = eol + 1;
  }
  const std::vector<std::string> expected = {
      "DELETED " + home_ / "work/a.txt ", "DATETIME  ", "GETCALLNX  ", "HELLO x ",
      "DELETE missing.txt ", "DELETE FAILED [2] [" + home_ / "work/missing.txt]"};
  ASSERT_GE(events.size(), expected.size()) << out;
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(events[i], expected[i]) << "event " << i << "\n" << out;
}

}  // namespace
