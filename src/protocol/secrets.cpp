/*
 * Finds a secret by the first two fields of a packet and puts a fixed mask in its place, so not
 * even its length shows. Fields count from 0, which is the verb.
 */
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

// The caller's fields keep the real value; only the copy is masked.
Fields MaskFields(const Fields& fields) {
  Fields out = fields;
  int secret = SecretField(fields[0], fields[1]);
  if (secret >= 0 && !out[secret].empty()) out[secret] = kMasked;
  return out;
}

}  // namespace protocol
