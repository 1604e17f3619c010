// XMODEM through 0.1 % noise with lrzsz as the terminal's side: an implementation that is
// not ours, with its own ways of retrying, against the program's. The test speaks the command
// on a clean line, then turns the noise on and hands its end of the line to sx or rx through
// socat (as tests/protocol/xmodem_lrzsz_test.cpp does).
#include <fcntl.h>
#include <poll.h>
#include <termios.h>

#include <filesystem>
#include <iostream>
#include <random>

#include "base/strprintf.h"
#include "base/unique_fd.h"
#include "faulty_session.h"

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

std::string Packet(const std::string& body) {
  unsigned char sum = 0;
  for (unsigned char c : body) sum = static_cast<unsigned char>(sum + c);
  return "\x02" + body + static_cast<char>(sum);
}

std::string Random(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

struct LrzszCase {
  const char* name;
  bool pc_receives;  // sx sends (SEND), else rx receives (RECV)
  int files;
  size_t size;         // the largest file
  bool small_blocks;   // the PC sends 128-byte blocks (smallblock)
};

std::ostream& operator<<(std::ostream& os, const LrzszCase& c) { return os << c.name; }

class LrzszNoise : public FaultySession, public ::testing::WithParamInterface<LrzszCase> {
 protected:
  void OpenTerminalEnd() {
    end_.reset(::open(line_->terminal_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(end_);
    termios t{};
    ASSERT_EQ(::tcgetattr(end_.get(), &t), 0);
    ::cfmakeraw(&t);
    ASSERT_EQ(::tcsetattr(end_.get(), TCSANOW, &t), 0);
  }
  void Write(const std::string& bytes) {
    ASSERT_EQ(::write(end_.get(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  // Until gap passes after a byte, or total.
  std::string Read(std::chrono::milliseconds total, std::chrono::milliseconds gap = 150ms) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + total;
    for (;;) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                               std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{end_.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(out.empty() ? left.count() : gap.count())) <= 0) break;
      char buf[4096];
      ssize_t n = ::read(end_.get(), buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  int RunPeer(const std::string& dir, const std::string& command) {
    Child peer({"/bin/sh", "-c", "cd '" + dir + "' && exec socat FD:3 EXEC:'" + command + "'"},
               end_.get());
    return peer.Wait(180s);
  }
  base::UniqueFd end_;
};

TEST_P(LrzszNoise, IntactOrCleanlyFailedAgainstAnotherImplementation) {
  const LrzszCase& c = GetParam();
  const std::string term = home_ / "term/";
  std::filesystem::create_directory(term);
  // The sender must wait longer than the receiver takes to refuse a block and to ask again on
  // its own time-out (rx: -t 10, 1 s): a block the sender resends on its time-out while the
  // receiver is still answering the first copy draws two ACKs, and the second one is taken
  // for the next block's. When the PC sends, its answer wait stays at its full 5 s: with 2 s,
  // a loaded machine once delayed rx's NAK past it, and rx took EOT for the end of a file
  // whose last block it had refused.
  StartProgram(std::string("connect=direct\r\n") + (c.small_blocks ? "smallblock=yes\r\n" : ""),
               c.pc_receives ? "" : "xmodem.answer=5000");
  ASSERT_NO_FATAL_FAILURE(OpenTerminalEnd());
  const int files = FilesEachWay(c.files);
  int intact = 0, failed = 0, told_failed = 0;
  size_t mark = 0;
  for (int i = 1; i <= files; ++i) {
    const std::string data = Random(c.size - static_cast<size_t>(i * 131) % (c.size / 3), 100u + i);
    const std::string earlier = base::StrPrintf("the earlier version of file %d", i);
    const std::string name = base::StrPrintf("lz%03d.bin", i);
    line_->ClearFaults();
    // What the last transfer left on the line (answers to a peer that has gone) is over, and
    // read away: the test's end stays open between the transfers and would keep it.
    ASSERT_TRUE(WaitForQuiet(300ms));
    Read(100ms);
    line_->Note(base::StrPrintf("file %d: %s %zu bytes", i, name.c_str(), data.size()));
    int status;
    if (c.pc_receives) {
      WriteFile(home_ / name, earlier);
      WriteFile(term + name, data);
      Write(Packet(base::StrPrintf("SEND,%s,%zu", name.c_str(), data.size())));
      ASSERT_EQ(Read(5s), Packet("0")) << Story(0);
      Write("\x06");
      line_->SetFaults(Toward::kProgram, LineFaults::Noise(0.001));
      line_->SetFaults(Toward::kTerminal, LineFaults::Noise(0.001));
      status = RunPeer(term, "sx -k -t 20 " + name);
    } else {
      WriteFile(home_ / name, data);
      ::unlink((term + name).c_str());
      Write(Packet("RECV," + name));
      ASSERT_EQ(Read(5s), Packet(std::string("0").append(std::to_string(data.size())))) << Story(0);
      Write("\x06");
      line_->SetFaults(Toward::kProgram, LineFaults::Noise(0.001));
      line_->SetFaults(Toward::kTerminal, LineFaults::Noise(0.001));
      status = RunPeer(term, "rx -c -t 10 -y " + name);
    }
    const size_t from = mark;
    const PcTransfer pc = SettleTransfer(mark, c.pc_receives, name);
    const std::string story =
        base::StrPrintf("file %d: lrzsz status %d\n", i, status) + Story(from);
    if (c.pc_receives) {
      const std::string got = ReadFile(home_ / name);
      ASSERT_TRUE(got == data || got == earlier) << "neither file\n" << story;
      ASSERT_EQ(pc.succeeded, got == data) << "the PC's report does not match\n" << story;
      ASSERT_TRUE(status != 0 || got == data) << "sx was told of success\n" << story;
      if (got == data) {
        ++intact;
        told_failed += status != 0;
      } else {
        ++failed;
      }
    } else {
      // rx keeps the fill of the last block (zeros from the PC) and no earlier file.
      const std::string got = ReadFile(term + name);
      const bool whole = got.size() >= data.size() && got.compare(0, data.size(), data) == 0 &&
                         got.find_first_not_of('\0', data.size()) == std::string::npos;
      ASSERT_TRUE(status != 0 || whole) << "rx took a wrong file as received\n" << story;
      if (status == 0) {
        ++intact;
        told_failed += !pc.succeeded;
      } else {
        ++failed;
      }
    }
  }
  const std::string figures = base::StrPrintf(
      "figures: %s: %d files, %d intact (%d with the sender told of a failure), %d failed "
      "cleanly, 0 wrong\n",
      c.name, files, intact, told_failed, failed);
  std::cout << figures << line_->Summary();
  RecordProperty("figures", figures);
  EXPECT_GT(intact, 0) << figures;
}

INSTANTIATE_TEST_SUITE_P(Line, LrzszNoise,
                         // rx waits for a quiet line after each broken block, a second or so:
                         // 128-byte blocks, which break far less often, keep that short.
                         ::testing::Values(LrzszCase{"SxToThePcAt0_1pct", true, 6, 3000, false},
                                           LrzszCase{"ThePcToRxAt0_1pct", false, 4, 1500, true}),
                         [](const ::testing::TestParamInfo<LrzszCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
