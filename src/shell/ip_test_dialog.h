#pragma once
// The IP Test dialog's logic, apart from drawing it: the fields and their enabling by the kind
// of server, the input checks in the order Host, User, Port, and the test itself, which
// connects and logs in with the values typed in, optionally changes directory and fetches a
// listing, disconnects, and says what happened.
//
// Each kind of test runs on a client of its own (an FTP or IP server session, an HTTP
// client), so a line's relay is never waited for and never disturbed, and the values typed
// here reach no other connection. Test() blocks; a front end runs it off the window thread.
#include <string>

#include "io/wake.h"

#include "net/ftp_client.h"

namespace shell {

enum class TestKind { kFtp = 0, kIpServer = 1, kHttp = 2 };

// Control ids of the dialog.
inline constexpr int kIpTestFtp = 400;
inline constexpr int kIpTestIpServer = 401;
inline constexpr int kIpTestHttp = 402;
inline constexpr int kIpTestHost = 461;
inline constexpr int kIpTestUser = 462;
inline constexpr int kIpTestPassword = 463;
inline constexpr int kIpTestPort = 464;
inline constexpr int kIpTestCwd = 465;
inline constexpr int kIpTestPassive = 441;
inline constexpr int kIpTestListing = 442;

// What a test or a refused input shows: a message box text and caption, whether it carries
// the exclamation icon, and the control that gets the focus (0: none).
struct TestOutcome {
  std::string text;
  std::string caption;
  bool warning = false;
  int focus = 0;
};

class IpTestDialog {
 public:
  // Opening: Host and User from iphost and ipuser of the main INI file, HTTP, port 80.
  explicit IpTestDialog(const std::string& inipath);

  // A radio button: the kind, its port, and what it enables.
  void Select(TestKind kind);
  TestKind kind() const { return kind_; }
  bool PasswordEnabled() const { return kind_ == TestKind::kFtp; }
  bool PassiveEnabled() const { return kind_ == TestKind::kFtp; }
  bool ListingEnabled() const { return kind_ != TestKind::kHttp; }

  // The fields as typed; the test uses the first 40, 20, 20, 5 and 40 characters.
  std::string host, user, password, port, cwd;
  bool passive = false;
  bool listing = false;

  // "Test": the checks, then the test of the kind. The dialog stays open. wake ends the test's
  // network waits (a Cancel of the dialog); without one, the process's stop request does.
  TestOutcome Test() const;
  TestOutcome Test(const io::Wake& wake) const;

  // The times of the FTP test's session (the client's defaults unless set).
  void SetFtpTimings(const net::FtpTimings& timings) { ftp_timings_ = timings; }

 private:
  net::FtpTimings ftp_timings_;
  TestKind kind_ = TestKind::kHttp;
};

}  // namespace shell
