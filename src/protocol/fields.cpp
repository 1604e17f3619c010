#include "protocol/fields.h"

namespace protocol {

void ParseFields(std::string_view body, Fields& fields) {
  for (std::string& f : fields) f.clear();
  size_t nul = body.find('\0');
  if (nul != std::string_view::npos) body = body.substr(0, nul);
  size_t field = 0;
  std::string collected;
  // The end of the body closes the last field, as a comma does.
  for (size_t i = 0; i <= body.size() && field < kFieldCount; ++i) {
    if (i == body.size() || body[i] == ',') {
      fields[field++] = std::move(collected);
      collected.clear();
    } else if (collected.size() < kFieldMax) {
      collected.push_back(body[i]);
    }
  }
}

}  // namespace protocol
