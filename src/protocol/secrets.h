#pragma once
// Passwords and the FTP cipher value never reach the log. Packet texts are masked before
// they are logged.
#include <string>
#include <string_view>

#include "protocol/fields.h"

namespace protocol {

inline constexpr const char* kMasked = "****";

// The packet body with the password of an FTP OPEN (field 4) and the value of an FTP CIPHER
// (field 2) replaced by asterisks; any other body unchanged.
std::string MaskBody(std::string_view body);
// The same for parsed fields.
Fields MaskFields(const Fields& fields);

// A packet longer than one read comes in several: the reads after the first continue its
// body, and the part of its secret field that lies in them is past the reach of MaskBody on
// the first. This follows where the secret field lies from one read to the next.
class SecretSpan {
 public:
  // What a verbose line shows of a read continuing a packet: its lead byte and its text (the
  // bytes from offset 1 without the last, up to a NUL), the secret's bytes as kMasked.
  struct Shown {
    int lead = 0;
    std::string text;
  };
  // A read that begins a packet; body is all of its bytes after the lead byte. goes_on: the
  // read filled the buffer, so the packet may go on in the next read.
  void Begin(std::string_view body, bool goes_on);
  // True when the next read that does not begin a packet continues one with a secret to come.
  bool Pending() const { return commas_ >= 0; }
  // A read that continues the packet (Pending), all of its bytes; goes_on as for Begin.
  Shown Continue(std::string_view bytes, bool goes_on);

 private:
  // Commas still to come before the secret field begins; 0 inside it; -1 no secret to come.
  int commas_ = -1;
};

}  // namespace protocol
