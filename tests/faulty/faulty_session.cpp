#include "faulty_session.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "base/unique_fd.h"

namespace testing_support {
namespace {

using namespace std::chrono_literals;

// The program's times, shrunk: packet reads and the ACK wait (kCallReadMs), the pause before
// a receive, the XMODEM answer wait, the start wait of a send, the USB probe and rest.
// xmodem.answer stays above what the terminal may take to answer a broken block: its
// in-block gap and the purge after it (Dockterm's --xmodem-gap, twice).
const char kTimings[] =
    "call.read=1500,call.receive_pause=100,xmodem.answer=1000,xmodem.start=8000,"
    "line.usb_probe=200,line.usb_rest=300";

uint32_t Seed() {
  const char* seed = std::getenv("DOCKRUN_NOISE_SEED");
  return seed && *seed ? static_cast<uint32_t>(std::strtoul(seed, nullptr, 10)) : 20240611u;
}

// The first of the texts at or after from, as an offset; npos when none is there.
size_t FindFirst(const std::string& s, const std::vector<std::string>& texts, size_t from) {
  size_t best = std::string::npos;
  for (const std::string& t : texts) best = std::min(best, s.find(t, from));
  return best;
}

}  // namespace

int FilesEachWay(int own) {
  const char* n = std::getenv("DOCKRUN_NOISE_FILES");
  return n && std::atoi(n) > 0 ? std::atoi(n) : own;
}

void FaultySession::SetUp() {
  line_ = std::make_unique<FaultyLine>(home_ / "pc-port", home_ / "terminal-port", Seed());
}

void FaultySession::TearDown() {
  if (program_) {
    program_->Signal(SIGTERM);
    program_->Wait(15s);
  }
}

void FaultySession::StartProgram(const std::string& setup_lines, const std::string& timings) {
  WriteFile(home_ / "dockrun.ini", "[setup]\r\ncommport=1\r\ninterchardelay=30\r\ncommdevice=" +
                                       line_->program_path() + "\r\n" + setup_lines);
  std::string all = kTimings;
  if (!timings.empty()) all += "," + timings;
  program_ = std::make_unique<Child>(
      std::vector<std::string>{DockrunBinary(), "--headless", "--home=" + home_.path()}, -1,
      std::vector<std::string>{"DOCKRUN_TIMINGS=" + all});
  ASSERT_TRUE(program_->WaitForOutput("READY..", 15s)) << program_->output();
}

DocktermRun FaultySession::Dockterm(const std::vector<std::string>& options,
                                    const std::vector<std::string>& command) {
  std::vector<std::string> argv = {DOCKTERM_BIN, "--timeout",     "2500", "--gap",
                                   "100",        "--xmodem-wait", "2500", "--xmodem-gap",
                                   "150"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(line_->terminal_path());
  argv.insert(argv.end(), command.begin(), command.end());
  const std::string err_path = home_ / "dockterm.err";
  base::UniqueFd err(::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  DocktermRun run;
  {
    Child c(argv, -1, {}, err.get());
    run.status = c.Wait(240s);
    run.out = c.output();
  }
  run.err = ReadFile(err_path);
  return run;
}

bool FaultySession::SeeOutput(const std::string& text, size_t from,
                              std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (Output().find(text, from) != std::string::npos) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    program_->ReadMore(std::min(left, std::chrono::milliseconds(200)));
  }
}

PcTransfer FaultySession::SettleTransfer(size_t& mark, bool pc_receives,
                                         const std::string& name) {
  PcTransfer t;
  const std::string verb = pc_receives ? "SEND " : "RECV ";
  const std::string start = pc_receives ? "XM:Recv [" : "XM:Send [";
  const std::vector<std::string> ok = {pc_receives ? "RECV SUCCESSFUL" : "SEND SUCCESSFUL"};
  // A transfer that never got going ends without "RECV ERROR" or "SEND ERROR": no first
  // block or no start byte, or a file that would not open.
  const std::vector<std::string> ends =
      pc_receives ? std::vector<std::string>{"RECV SUCCESSFUL", "RECV ERROR",
                                             "XM:StartRecvPacket errno", "XM:File Open"}
                  : std::vector<std::string>{"SEND SUCCESSFUL", "SEND ERROR", "XM:Start:",
                                             "XM:File Open"};
  while (program_->ReadMore(100ms)) {  // takes in what has come
  }
  const size_t asked = Output().find(verb + name, mark);
  if (asked == std::string::npos) {
    mark = Output().size();
    return t;
  }
  t.asked = true;
  // The reply went out; the program waits up to its call read for the ACK, and then starts
  // at once (a receive after its short pause).
  SeeOutput(start, asked, std::chrono::milliseconds(kCallReadMs + 1500));
  const size_t started = Output().find(start, asked);
  if (started != std::string::npos) {
    t.started = true;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (FindFirst(Output(), ends, started) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      program_->ReadMore(200ms);
    const size_t end = FindFirst(Output(), ends, started);
    t.succeeded = end != std::string::npos && Output().compare(end, ok[0].size(), ok[0]) == 0;
    if (end != std::string::npos) {
      const size_t eol = Output().find('\n', end);
      mark = eol == std::string::npos ? Output().size() : eol + 1;
    } else {
      mark = Output().size();
      ADD_FAILURE() << "the transfer of " << name << " never ended\n" << Story(asked);
    }
  } else {
    mark = Output().size();
  }
  t.text = Output().substr(asked, mark - asked);
  return t;
}

bool FaultySession::WaitForQuiet(std::chrono::milliseconds quiet,
                                 std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  auto moved = [this] {
    return line_->counts(Toward::kProgram).bytes + line_->counts(Toward::kTerminal).bytes;
  };
  const Clock::time_point deadline = Clock::now() + timeout;
  long seen = moved();
  Clock::time_point since = Clock::now();
  while (Clock::now() < deadline) {
    program_->ReadMore(std::chrono::milliseconds(50));
    const long now_seen = moved();
    if (now_seen != seen) {
      seen = now_seen;
      since = Clock::now();
    } else if (Clock::now() - since >= quiet) {
      return true;
    }
  }
  return false;
}

std::string FaultySession::Story(size_t from) const {
  const std::string& out = Output();
  from = std::min(from, out.size());
  if (out.size() - from > 6000) from = out.size() - 6000;
  return "program output:\n" + out.substr(from) + "\n" + line_->Log(150);
}

}  // namespace testing_support
