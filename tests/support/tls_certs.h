#pragma once
// Certificates for the TLS tests, made at test time with the openssl command in a directory
// of their own (no key is ever part of the tree): a test CA, and certificates for
// 127.0.0.1, ::1 and localhost signed by it (good, expired, for another name), plus one that
// signs itself (no known issuer). Each comes with its key file and its pin, the SHA-256 of
// its DER form as "sha256:AB:CD:...", the way `openssl x509 -fingerprint -sha256` prints it.
#include <string>

#include "support/temp_dir.h"

namespace testing_support {

struct TestCert {
  std::string cert;  // PEM file
  std::string key;   // PEM file
  std::string pin;
};

class TlsCerts {
 public:
  // Throws std::runtime_error when the openssl command fails.
  TlsCerts();
  const std::string& ca_file() const { return ca_; }
  const TestCert& good() const { return good_; }
  const TestCert& expired() const { return expired_; }
  const TestCert& other_name() const { return other_name_; }  // only "other.invalid"
  const TestCert& self_signed() const { return self_signed_; }
  const std::string& dir() const { return dir_.path(); }

 private:
  TestCert Signed(const std::string& name, const std::string& san, int days);
  TempDir dir_;
  std::string ca_;
  TestCert good_, expired_, other_name_, self_signed_;
};

// The test program's one set, made on first use and kept until it exits: the tests share it
// and pay for the openssl runs once.
const TlsCerts& Certs();

}  // namespace testing_support
