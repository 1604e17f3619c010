/*
 * Drives the openssl command line to fill one temporary directory with a CA, the certificates it
 * signs and a self-signed one. The constructor makes the CA first, since Signed reads its
 * certificate and key from that directory; Pin then reads the file of each TestCert back for its
 * fingerprint. A step that fails throws, so Certs hands out complete sets.
 */
#include "support/tls_certs.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace testing_support {
namespace {

// EC keys: made in milliseconds, where RSA keys would cost each test noticeable time.
const char* const kKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

// The parentheses let the redirection cover a whole pipeline, whose status is that of its last
// command alone.
void Run(const std::string& command) {
  if (std::system(("(" + command + ") >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("openssl failed: " + command);
}

std::string Pin(const std::string& cert) {
  const std::string out = cert + ".pin";
  Run("openssl x509 -in " + cert + " -noout -fingerprint -sha256 | sed 's/^.*=/sha256:/' > " + out);
  std::ifstream in(out);
  std::string pin;
  std::getline(in, pin);
  // sed succeeds even on empty input, so the text is checked here: 32 bytes as 64 hex digits and
  // 31 colons make 95 characters after the 7 of the prefix.
  if (pin.rfind("sha256:", 0) != 0 || pin.size() != 7 + 95)
    throw std::runtime_error("no fingerprint of " + cert + ": " + pin);
  return pin;
}

}  // namespace

TlsCerts::TlsCerts() {
  ca_ = dir_ / "ca.pem";
  Run(std::string("openssl req -x509 ") + kKey + " -keyout " + (dir_ / "ca.key") + " -out " +
      ca_ + " -days 3650 -subj '/CN=dockrun test CA'");
  const std::string local = "DNS:localhost,IP:127.0.0.1,IP:::1";
  good_ = Signed("good", local, 3650);
  // -days -1: the end of validity a day before its start, which is now: expired.
  expired_ = Signed("expired", local, -1);
  other_name_ = Signed("other", "DNS:other.invalid", 3650);
  self_signed_ = {dir_ / "self.pem", dir_ / "self.key", ""};
  Run(std::string("openssl req -x509 ") + kKey + " -keyout " + self_signed_.key + " -out " +
      self_signed_.cert + " -days 3650 -subj /CN=localhost -addext subjectAltName=" + local);
  self_signed_.pin = Pin(self_signed_.cert);
}

TestCert TlsCerts::Signed(const std::string& name, const std::string& san, int days) {
  TestCert c{dir_ / (name + ".pem"), dir_ / (name + ".key"), ""};
  const std::string csr = dir_ / (name + ".csr"), ext = dir_ / (name + ".ext");
  {
    // The temporary stream closes at the semicolon, so openssl finds the file complete.
    std::ofstream(ext) << "subjectAltName=" << san << "\n";
  }
  Run(std::string("openssl req ") + kKey + " -keyout " + c.key + " -out " + csr +
      " -subj /CN=" + name);
  Run("openssl x509 -req -in " + csr + " -CA " + ca_ + " -CAkey " + (dir_ / "ca.key") +
      " -CAcreateserial -out " + c.cert + " -days " + std::to_string(days) + " -extfile " + ext);
  c.pin = Pin(c.cert);
  return c;
}

const TlsCerts& Certs() {
  static const TlsCerts certs;
  return certs;
}

}  // namespace testing_support
