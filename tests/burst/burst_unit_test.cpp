// The burst settings and the stream file writer, in process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <termios.h>

#include <string>

#include "base/unique_fd.h"
#include "burst/burst.h"
#include "config/settings.h"
#include "serial/line_settings.h"
#include "support/temp_dir.h"

namespace testing_support {
namespace {

// One row of the settings table: the text put below a [setup] header in each file, and the
// complete settings expected from the pair. A null burst_ini leaves the file out, while "" still
// writes one that holds only the header. main_ini must not be null, since it is always appended to
// a string.
struct SettingsCase {
  const char* name;
  const char* burst_ini;  // nullptr: no burst.ini
  const char* main_ini;
  burst::BurstSettings want;
};

// Builds an expected value from the fields a row cares about; the default arguments are the values
// the loader gives for keys that are left out. With(0, 8, 1, 0, 1, 1, 0) thus expects 8 data bits,
// 1 stop bit, filter and retry on, and port "80".
burst::BurstSettings With(int parity, int databits, int stopbits, int destination, int filter,
                          int retry, int raw, const char* host = "", const char* port = "80",
                          const char* user = "", const char* tank = "", int ftpport = 0,
                          int ftptls = 0, int webtls = 0, const char* cafile = "",
                          const char* pin = "", int resend = 0) {
  // The values are matched by position, so their order has to follow BurstSettings. Most
  // neighbours are ints, and two swapped ones would still compile.
  return {parity, databits, stopbits, destination, filter, retry, raw, host, port, user, tank,
          ftpport, ftptls, webtls, cafile, pin, resend};
}

TEST(LoadBurstSettings, ReadsBothFiles) {
  const SettingsCase cases[] = {
      {"absent", nullptr, "", With(0, 8, 1, 0, 1, 1, 0)},
      {"all set",
       "parity=2\r\ndatabits=7\r\nstopbits=2\r\ndestination=1\r\nfilterstxetx=0\r\n"
       "httpretry=0\r\nrawpathname=1\r\nftpport=2121\r\n",
       "iphost=*host\r\nipport=8080\r\nipuser=u,p,1\r\niptank=TANK\r\n",
       With(2, 7, 2, 1, 0, 0, 1, "*host", "8080", "u,p,1", "TANK", 2121)},
      // Leading digits give the number, other text 0, an empty value keeps the default.
      {"text", "parity=1odd\r\ndestination=local\r\ndatabits=\r\nfilterstxetx=\r\n",
       "ipport=\r\n", With(1, 8, 1, 0, 1, 1, 0)},
      {"comment ends value", "stopbits=2 ; two\r\n", "",
       With(0, 8, 2, 0, 1, 1, 0)},
      // TLS: the switches from burst.ini (only there), the checks from the main file.
      {"tls", "ftptls=YES\r\nwebtls=yes\r\ntlscafile=/burst/ca.pem\r\n",
       "ftptls=no\r\ntlscafile=/etc/site/ca.pem\r\ntlspin=sha256:AB:CD\r\n",
       With(0, 8, 1, 0, 1, 1, 0, "", "80", "", "", 0, 1, 1, "/etc/site/ca.pem", "sha256:AB:CD")},
      {"tls in main file only", "", "ftptls=yes\r\nwebtls=yes\r\n",
       With(0, 8, 1, 0, 1, 1, 0)},
      // The resend queue: a flag of burst.ini, tested by its first three letters.
      {"resend", "resend=Yes please\r\n", "resend=no\r\n",
       With(0, 8, 1, 0, 1, 1, 0, "", "80", "", "", 0, 0, 0, "", "", 1)},
      {"resend in main file only", "resend=nope\r\n", "resend=yes\r\n",
       With(0, 8, 1, 0, 1, 1, 0)},
  };
  // Each row gets a directory of its own, so a burst.ini from one row cannot be found by a later
  // row that expects none.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.burst_ini) WriteFile(dir / "burst.ini", std::string("[setup]\r\n") + c.burst_ini);
    WriteFile(dir / "dockrun.ini", std::string("[setup]\r\n") + c.main_ini);
    burst::BurstSettings got = burst::LoadBurstSettings(dir.path(), dir / "dockrun.ini");
    // The fields are compared one at a time so that a failure names the field. A field added to
    // BurstSettings stays unchecked until it gets a line here.
    EXPECT_EQ(got.parity, c.want.parity);
    EXPECT_EQ(got.databits, c.want.databits);
    EXPECT_EQ(got.stopbits, c.want.stopbits);
    EXPECT_EQ(got.destination, c.want.destination);
    EXPECT_EQ(got.filterstxetx, c.want.filterstxetx);
    EXPECT_EQ(got.httpretry, c.want.httpretry);
    EXPECT_EQ(got.rawpathname, c.want.rawpathname);
    EXPECT_EQ(got.iphost, c.want.iphost);
    EXPECT_EQ(got.ipport, c.want.ipport);
    EXPECT_EQ(got.ipuser, c.want.ipuser);
    EXPECT_EQ(got.iptank, c.want.iptank);
    EXPECT_EQ(got.ftpport, c.want.ftpport);
    EXPECT_EQ(got.ftptls, c.want.ftptls);
    EXPECT_EQ(got.webtls, c.want.webtls);
    EXPECT_EQ(got.tlscafile, c.want.tlscafile);
    EXPECT_EQ(got.tlspin, c.want.tlspin);
    EXPECT_EQ(got.resend, c.want.resend);
  }
}

// The burst.ini values reach the termios structure as framing. A pseudo-terminal would drop
// CS7 and PARENB, so the structure itself is checked.
TEST(BurstLineOptions, FramingFromBurstIni) {
  // Parity 1 is odd (PARENB with PARODD) and 2 is even (PARENB alone). The third row is out of
  // range in all three keys and falls back to 8 data bits, no parity and one stop bit, the same as
  // the empty file.
  const struct {
    const char* ini;
    tcflag_t want;
  } cases[] = {
      {"parity=1\r\ndatabits=7\r\nstopbits=2\r\n", CS7 | PARENB | PARODD | CSTOPB},
      {"parity=2\r\ndatabits=7\r\n", CS7 | PARENB},
      {"parity=3\r\ndatabits=9\r\nstopbits=3\r\n", CS8},
      {"", CS8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    TempDir dir;
    WriteFile(dir / "burst.ini", std::string("[setup]\r\n") + c.ini);
    config::Settings s;
    s.interchardelay = 40;
    serial::LineOptions options =
        burst::BurstLineOptions(s, burst::LoadBurstSettings(dir.path(), ""));
    EXPECT_EQ(options.interchardelay, 40);
    // Starts from all zeros, so each flag found below was set by ApplyLineSettings.
    termios t{};
    serial::ApplyLineSettings(t, serial::FramingFor(serial::kKindBurst, options.framing));
    // CSIZE masks the whole character size field. Other control flags are left out of the
    // comparison, as they are not framing.
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB), c.want);
  }
}

// With rawpathname off, iptank is joined to the work directory and its backslashes become slashes;
// with it on, iptank is the whole path.
TEST(CollectingFile, RawPathNameDecidesTheDirectory) {
  burst::BurstSettings b;
  b.iptank = "out\\all.dat";  // written the Windows way
  EXPECT_EQ(burst::CollectingFile("/work/", b), "/work/out/all.dat");
  b.rawpathname = 1;
  b.iptank = "/data/all.dat";
  EXPECT_EQ(burst::CollectingFile("/work/", b), "/data/all.dat");
}

TEST(AppendBytes, CreatesAndExtends) {
  TempDir dir;
  const std::string path = dir / "krvburst.00042";
  const uint8_t a[] = {'a', 0, 'b'};
  const uint8_t c[] = {'c'};
  EXPECT_EQ(burst::AppendBytes(path, a, sizeof a), 1);
  EXPECT_EQ(burst::AppendBytes(path, c, sizeof c), 1);
  // The explicit length of 4 is needed: built from the literal alone, the string would end at the
  // zero byte after "a". The 3 bytes of the first call and the 1 of the second must both be there.
  EXPECT_EQ(ReadFile(path), std::string("a\0bc", 4));
}

TEST(AppendBytes, FailuresReturnZero) {
  TempDir dir;
  const uint8_t a[] = {'a'};
  // The parent directory does not exist, and AppendBytes reports failure instead of creating it.
  EXPECT_EQ(burst::AppendBytes(dir / "missing/krvburst.00001", a, 1), 0);

  // Another holder of the file: opened without sharing, so the append is refused and the
  // file is left as it was.
  const std::string held = dir / "held";
  WriteFile(held, "x");
  // A flock lock belongs to the open file description, so this second descriptor conflicts with
  // AppendBytes even within one process. It has to stay open until the checks are done, because
  // closing it releases the lock.
  base::UniqueFd other(::open(held.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(other);
  ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
  EXPECT_EQ(burst::AppendBytes(held, a, 1), 0);
  EXPECT_EQ(ReadFile(held), "x");
}

}  // namespace
}  // namespace testing_support
