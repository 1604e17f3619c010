// The TLS layer between two real ends on loopback: this layer's own server side in a thread,
// with certificates made by the openssl command, and the client checked against them.
#include "io/tls_transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/listen.h"
#include "support/temp_dir.h"
#include "support/tls_certs.h"

namespace {

using io::NetEnd;
using io::SocketTransport;
using io::TlsContext;
using io::TlsTransport;
using testing_support::Certs;
using testing_support::TestCert;
using testing_support::TlsCerts;

std::unique_ptr<SocketTransport> ConnectTo(int port) {
  base::UniqueFd fd = testing_support::ConnectLoopback(port);
  EXPECT_TRUE(fd) << "no connection to port " << port;
  return std::make_unique<SocketTransport>(std::move(fd));
}

std::unique_ptr<SocketTransport> AcceptOn(const base::UniqueFd& listener) {
  base::UniqueFd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  const int on = 1;
  (void)::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return std::make_unique<SocketTransport>(std::move(fd));
}

std::shared_ptr<TlsContext> Server(const TestCert& cert) {
  std::shared_ptr<TlsContext> ctx;
  std::string error;
  EXPECT_EQ(TlsContext::MakeServer(cert.cert, cert.key, &ctx, &error), 0) << error;
  return ctx;
}

std::shared_ptr<TlsContext> Client(const io::TlsSettings& settings) {
  std::shared_ptr<TlsContext> ctx;
  std::string error;
  EXPECT_EQ(TlsContext::MakeClient(settings, &ctx, &error), 0) << error;
  return ctx;
}

// A server that takes n connections with one certificate; each, once its handshake is done,
// receives what comes to its end and answers every piece with the same bytes.
class EchoServer {
 public:
  EchoServer(const TestCert& cert, int connections = 1) : ctx_(Server(cert)) {
    listener_ = testing_support::ListenLoopback(&port_);
    thread_ = std::thread([this, connections] {
      for (int i = 0; i < connections; ++i) {
        std::unique_ptr<TlsTransport> tls;
        const io::TlsHandshake h = TlsTransport::Accept(AcceptOn(listener_), ctx_, 10000, &tls);
        if (!h.ok()) {
          failures_.push_back(h.reason);
          continue;
        }
        char buf[65536];
        for (;;) {
          const io::NetResult r = tls->Receive(buf, sizeof buf, 10000);
          if (!r.ok()) break;
          received_ += r.count;
          if (!tls->Send(buf, r.count, 10000).ok()) break;
        }
      }
    });
  }
  ~EchoServer() { Join(); }
  int port() const { return port_; }
  // Waits for the server's end, for the tests that look at what it received.
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  size_t received() const { return received_; }
  const std::vector<std::string>& failures() const { return failures_; }

 private:
  std::shared_ptr<TlsContext> ctx_;
  base::UniqueFd listener_;
  int port_ = 0;
  std::thread thread_;
  size_t received_ = 0;
  std::vector<std::string> failures_;
};

struct CheckCase {
  const char* what;
  const TestCert& (TlsCerts::*server)() const;
  enum Trust { kCa, kSystem, kPinOfServer, kPinOfOther } trust;
  const char* host;
  const char* reason;  // empty: the handshake succeeds
};

class TlsCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(TlsCheck, HandshakeChecksTheServerCertificate) {
  const CheckCase& c = GetParam();
  const TestCert& cert = (Certs().*c.server)();
  io::TlsSettings settings;
  if (c.trust == CheckCase::kCa) settings.ca_file = Certs().ca_file();
  if (c.trust == CheckCase::kPinOfServer) settings.pin = cert.pin;
  if (c.trust == CheckCase::kPinOfOther) settings.pin = Certs().good().pin;
  std::unique_ptr<TlsTransport> tls;
  size_t server_received = 0;
  {
    EchoServer server(cert);
    const io::TlsHandshake h = TlsTransport::Connect(ConnectTo(server.port()), Client(settings),
                                                     c.host, 10000, {}, &tls);
    EXPECT_EQ(h.reason, c.reason);
    EXPECT_EQ(h.ok(), std::string(c.reason).empty());
    EXPECT_EQ(tls != nullptr, h.ok());
    if (tls) {
      ASSERT_TRUE(tls->Send("ping", 4, 5000).ok());
      char buf[4];
      size_t got = 0;
      while (got < 4) {
        const io::NetResult r = tls->Receive(buf + got, 4 - got, 5000);
        ASSERT_TRUE(r.ok());
        got += r.count;
      }
      EXPECT_EQ(std::string(buf, 4), "ping");
      tls.reset();
    }
    server.Join();
    server_received = server.received();
  }
  EXPECT_EQ(server_received, std::string(c.reason).empty() ? 4u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsCheck,
    ::testing::Values(
        CheckCase{"CaAddress", &TlsCerts::good, CheckCase::kCa, "127.0.0.1", ""},
        CheckCase{"CaName", &TlsCerts::good, CheckCase::kCa, "localhost", ""},
        CheckCase{"CaBracketed", &TlsCerts::good, CheckCase::kCa, "[127.0.0.1]", ""},
        CheckCase{"WrongName", &TlsCerts::good, CheckCase::kCa, "other.invalid", "name mismatch"},
        CheckCase{"WrongAddress", &TlsCerts::other_name, CheckCase::kCa, "127.0.0.1",
                  "name mismatch"},
        CheckCase{"NotInSystemStore", &TlsCerts::good, CheckCase::kSystem, "localhost",
                  "unknown issuer"},
        CheckCase{"SelfSigned", &TlsCerts::self_signed, CheckCase::kCa, "localhost",
                  "unknown issuer"},
        CheckCase{"Expired", &TlsCerts::expired, CheckCase::kCa, "localhost", "expired"},
        CheckCase{"PinOfServer", &TlsCerts::good, CheckCase::kPinOfServer, "127.0.0.1", ""},
        CheckCase{"PinSelfSigned", &TlsCerts::self_signed, CheckCase::kPinOfServer,
                  "other.invalid", ""},
        CheckCase{"PinMismatch", &TlsCerts::self_signed, CheckCase::kPinOfOther, "localhost",
                  "pin mismatch"},
        CheckCase{"PinExpired", &TlsCerts::expired, CheckCase::kPinOfServer, "localhost",
                  "expired"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(TlsPin, ReadsColonsAndEitherCase) {
  std::string d1, d2;
  const std::string hex = "86C52F9132B255EEDA947A3F6DECD93D7AB9D60B359E6B2D18F66AE119003F44";
  EXPECT_TRUE(io::ParsePin("sha256:" + hex, &d1));
  std::string colons = "SHA256:";
  for (size_t i = 0; i < hex.size(); i += 2) colons += (i ? ":" : "") + hex.substr(i, 2);
  for (char& ch : colons) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_TRUE(io::ParsePin(colons, &d2));
  EXPECT_EQ(d1, d2);
  EXPECT_EQ(d1.size(), 32u);
  for (const std::string& bad : {hex, "sha256:" + hex.substr(2), "sha256:" + hex + "00",
                                "sha1:" + hex, "sha256:" + hex.substr(1) + "g"})
    EXPECT_FALSE(io::ParsePin(bad, &d1)) << bad;
  std::shared_ptr<TlsContext> ctx;
  std::string error;
  EXPECT_EQ(TlsContext::MakeClient({"", "sha256:12"}, &ctx, &error), -1);
  EXPECT_NE(error, "");
  EXPECT_EQ(TlsContext::MakeClient({"/nonexistent/ca.pem", ""}, &ctx, &error), -1);
  EXPECT_NE(error.find("/nonexistent/ca.pem"), std::string::npos) << error;
}

// Big transfers both ways: the writes that find no room and the reads that find half a
// record wait and go on, and the bytes come through in order. One thread drives the
// connection, as every session does (a TLS connection must not be read and written from two
// threads at once): a piece goes out, its echo comes back, then the next piece.
TEST(TlsTransfer, MegabytesBothWays) {
  EchoServer server(Certs().good());
  std::unique_ptr<TlsTransport> tls;
  ASSERT_TRUE(TlsTransport::Connect(ConnectTo(server.port()),
                                    Client({Certs().ca_file(), ""}), "127.0.0.1", 10000, {}, &tls)
                  .ok());
  const std::string data = testing_support::Pattern(4 << 20);
  constexpr size_t kPiece = 64 * 1024;
  std::string back;
  char buf[70000];
  for (size_t at = 0; at < data.size(); at += kPiece) {
    const size_t piece = std::min(kPiece, data.size() - at);
    ASSERT_TRUE(tls->Send(data.data() + at, piece, 10000).ok()) << at;
    while (back.size() < at + piece) {
      const io::NetResult r = tls->Receive(buf, sizeof buf, 10000);
      ASSERT_TRUE(r.ok()) << static_cast<int>(r.end) << " at " << back.size();
      back.append(buf, r.count);
    }
  }
  EXPECT_TRUE(back == data);
}

// A server that never answers the hello: the handshake's own wait ends it, and a stop ends it
// at once.
TEST(TlsHandshakeWait, SilentServerTimesOutAndStopEndsIt) {
  int port = 0;
  const base::UniqueFd listener = testing_support::ListenLoopback(&port);
  const auto ctx = Client({Certs().ca_file(), ""});
  {
    std::unique_ptr<TlsTransport> tls;
    const auto start = std::chrono::steady_clock::now();
    const io::TlsHandshake h = TlsTransport::Connect(ConnectTo(port), ctx, "localhost", 300, {}, &tls);
    EXPECT_EQ(h.end, NetEnd::kTimeout);
    EXPECT_EQ(h.reason, "timed out");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  {
    io::WakeSource stop;
    auto plain = ConnectTo(port);
    plain->SetWake(stop.wake());
    std::thread fire([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      stop.Fire();
    });
    std::unique_ptr<TlsTransport> tls;
    const auto start = std::chrono::steady_clock::now();
    const io::TlsHandshake h = TlsTransport::Connect(std::move(plain), ctx, "localhost", 0, {}, &tls);
    fire.join();
    EXPECT_EQ(h.end, NetEnd::kStopped);
    EXPECT_EQ(h.reason, "stopped");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

// A plain server on a TLS setting: its text is no TLS record, and OpenSSL's words say so.
TEST(TlsHandshakeWait, PlainServerFailsWithOpensslsReason) {
  int port = 0;
  const base::UniqueFd listener = testing_support::ListenLoopback(&port);
  std::thread plain([&] {
    base::UniqueFd conn(::accept(listener.get(), nullptr, nullptr));
    const char greeting[] = "220 plain FTP server ready\r\n";
    (void)!::send(conn.get(), greeting, sizeof greeting - 1, MSG_NOSIGNAL);
    char buf[512];
    while (::recv(conn.get(), buf, sizeof buf, 0) > 0) {
    }
  });
  std::unique_ptr<TlsTransport> tls;
  const io::TlsHandshake h = TlsTransport::Connect(ConnectTo(port), Client({Certs().ca_file(), ""}),
                                                   "localhost", 5000, {}, &tls);
  plain.join();
  EXPECT_EQ(h.end, NetEnd::kFailed);
  EXPECT_EQ(h.reason, "wrong version number");
}

// A second connection offered the first one's session resumes it (FTP data connections).
TEST(TlsResumption, SecondConnectionResumesTheFirstSession) {
  EchoServer server(Certs().good(), 2);
  const auto ctx = Client({Certs().ca_file(), ""});
  std::unique_ptr<TlsTransport> first, second;
  ASSERT_TRUE(TlsTransport::Connect(ConnectTo(server.port()), ctx, "localhost", 10000, {}, &first).ok());
  EXPECT_FALSE(first->resumed());
  // The session comes after the handshake (TLS 1.3 hands it out with the first records).
  char buf[1];
  ASSERT_TRUE(first->Send("x", 1, 5000).ok());
  ASSERT_TRUE(first->Receive(buf, 1, 5000).ok());
  const io::TlsResumption session = first->Resumption();
  ASSERT_TRUE(session);
  first.reset();
  ASSERT_TRUE(TlsTransport::Connect(ConnectTo(server.port()), ctx, "localhost", 10000, session, &second).ok());
  EXPECT_TRUE(second->resumed());
}

}  // namespace
