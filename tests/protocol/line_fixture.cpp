#include "line_fixture.h"

#include <unistd.h>

#include <filesystem>

#include "support/small_disk.h"

namespace testing_support {

// The checksum is the body's byte sum modulo 256, without the start byte: LINESTOP adds up to 622,
// so 110 is sent.
std::string Packet(const std::string& body) {
  unsigned char sum = 0;
  for (unsigned char c : body) sum = static_cast<unsigned char>(sum + c);
  return std::string(1, '\x02') + body + std::string(1, static_cast<char>(sum));
}

// The status counts in the checksum, the lead byte does not: status '0' with no text sums to 48,
// so the frame ends in two '0' characters.
std::string Reply(char status, const std::string& text, char lead) {
  std::string body = std::string(1, status) + text;
  unsigned char sum = 0;
  for (unsigned char c : body) sum = static_cast<unsigned char>(sum + c);
  return std::string(1, lead) + body + std::string(1, static_cast<char>(sum));
}

void LineTest::Start(const std::string& setup_lines, const std::vector<std::string>& args) {
  WriteFile(home_ / "dockrun.ini", "[setup]\r\ncommport=1\r\nconnect=direct\r\n"
                                   "interchardelay=" + std::to_string(interchardelay_) +
                                       "\r\ncommdevice=" +
                                       (device_.empty() ? line_.slave_path() : device_) +
                                       "\r\n" + setup_lines);
  std::vector<std::string> argv = {DockrunBinary(), "--headless", "--home=" + home_.path()};
  if (unprivileged_) {
    ASSERT_EQ(::chown((home_ / "dockrun.ini").c_str(), kNobody, kNobody), 0);
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                               "--clear-groups"});
  }
  argv.insert(argv.end(), args.begin(), args.end());
  if (file_size_limit_kib_ > 0) argv = FileSizeLimited(argv, file_size_limit_kib_);
  // Later entries win: the test's own times override the shrunk ones.
  std::vector<std::string> env = {"DOCKRUN_TIMINGS=" + std::string(kShrunkTimings) + "," +
                                  timings_};
  child_ = std::make_unique<Child>(argv, -1, env);
  ASSERT_TRUE(child_->WaitForOutput("READY..", std::chrono::seconds(10))) << child_->output();
}

void LineTest::RunUnprivileged() {
  if (::geteuid() != 0) return;
  unprivileged_ = true;
  namespace fs = std::filesystem;
  ASSERT_EQ(::lchown(home_.path().c_str(), kNobody, kNobody), 0);
  for (const auto& e : fs::recursive_directory_iterator(home_.path()))
    ASSERT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0) << e.path();
  ASSERT_EQ(::chown((device_.empty() ? line_.slave_path() : device_).c_str(), kNobody, kNobody),
            0);
}

std::string LineTest::Ask(const std::string& body, size_t expect_len,
                          std::chrono::milliseconds total) {
  line_.Write(Packet(body));
  // The program writes a reply with one write, which the pseudo-terminal passes on whole: a
  // short silence after it is its end.
  return line_.Read(expect_len, total, std::chrono::milliseconds(100));
}

bool LineTest::SeeOutput(const std::string& text, std::chrono::milliseconds timeout) {
  return child_->WaitForOutput(text, timeout);
}

}  // namespace testing_support
