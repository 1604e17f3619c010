#include "protocol/secrets.h"

#include <cstring>
#include <vector>

namespace protocol {
namespace {

bool Begins(std::string_view text, const char* keyword, size_t compared) {
  // The view need not end in a zero byte; testing the size first keeps strncmp inside it.
  return text.size() >= compared && std::strncmp(text.data(), keyword, compared) == 0;
}

// Which field holds a secret in a packet of these leading fields; -1 for none.
int SecretField(std::string_view verb, std::string_view sub) {
  if (!Begins(verb, "FTP", 3)) return -1;
  if (Begins(sub, "OPEN", 4)) return 4;
  if (Begins(sub, "CIPHER", 6)) return 2;
  return -1;
}

}  // namespace

std::string MaskBody(std::string_view body) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  // Empty fields keep their place, and an empty body still gives one part, so parts[0] exists.
  for (;;) {
    size_t comma = body.find(',', pos);
    parts.push_back(body.substr(pos, comma == std::string_view::npos ? body.npos : comma - pos));
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  int secret = SecretField(parts[0], parts.size() > 1 ? parts[1] : std::string_view());
  if (secret < 0 || static_cast<size_t>(secret) >= parts.size() || parts[secret].empty())
    return std::string(body);
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ',';
    out += static_cast<int>(i) == secret ? std::string_view(kMasked) : parts[i];
  }
  return out;
}

void SecretSpan::Begin(std::string_view body, bool goes_on) {
  commas_ = -1;
  if (!goes_on) return;
  const size_t first = body.find(',');
  const size_t second = first == body.npos ? body.npos : body.find(',', first + 1);
  const std::string_view verb = body.substr(0, first);
  const std::string_view sub =
      first == body.npos ? std::string_view() : body.substr(first + 1, second - first - 1);
  const int secret = SecretField(verb, sub);
  if (secret < 0) return;
  int commas = 0;
  for (char c : body) commas += c == ',';
  // The secret field ended in this read when a comma follows it here.
  if (commas <= secret) commas_ = secret - commas;
}

SecretSpan::Shown SecretSpan::Continue(std::string_view bytes, bool goes_on) {
  std::vector<bool> secret(bytes.size(), false);
  for (size_t i = 0; i < bytes.size() && commas_ >= 0; ++i) {
    if (bytes[i] != ',') {
      secret[i] = commas_ == 0;
    } else if (commas_ == 0) {
      commas_ = -1;  // the comma after the secret field: the rest is no secret
    } else {
      --commas_;
    }
  }
  if (!goes_on) commas_ = -1;

  Shown shown;
  if (bytes.empty()) return shown;
  shown.lead = secret[0] ? '*' : static_cast<int>(static_cast<int8_t>(bytes[0]));
  // The text as every "Bytes In" line has it: from offset 1, the last byte left out, up to a
  // NUL; each run of secret bytes in it stands as one kMasked.
  const size_t end = bytes.size() >= 2 ? bytes.size() - 1 : 1;
  for (size_t i = 1; i < end && bytes[i] != '\0'; ++i) {
    if (!secret[i])
      shown.text += bytes[i];
    else if (!secret[i - 1] || i == 1)
      shown.text += kMasked;
  }
  return shown;
}

// The caller's fields keep the real value; only the copy is masked.
Fields MaskFields(const Fields& fields) {
  Fields out = fields;
  int secret = SecretField(fields[0], fields[1]);
  if (secret >= 0 && !out[secret].empty()) out[secret] = kMasked;
  return out;
}

}  // namespace protocol
