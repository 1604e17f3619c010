// Fuzz target: the command packet read and the field split. After one options byte the input
// is what the terminal sends, as arrivals (support/arrivals.h). A whole call runs on it, with
// the line's own reads, the checksum test and the text tests of the command loop, and a
// command table of one entry that takes every verb and checks the fields it was handed.
// Each arrival is also split by ParseFields directly, against the split the fields promise:
// at commas, up to the first NUL, at most eight fields of at most 63 characters.
//
// Options byte: bit 0 the verbose level (the masked packet text is logged), bit 1 a modem
// line (quiet reads end the call), bit 2 the per-byte read mode.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "config/startup.h"
#include "protocol/call.h"
#include "protocol/commands.h"
#include "protocol/fields.h"
#include "serial/comm.h"
#include "support/arrivals.h"
#include "support/check.h"
#include "support/memory_transport.h"

namespace {

using protocol::Fields;
using protocol::kFieldCount;
using protocol::kFieldMax;

// The handler of every verb: the fields must be what the split promises, and the reply
// carries them back, so that long replies are framed too.
void CheckFields(protocol::Call& call) {
  std::string text;
  for (const std::string& f : call.fields) {
    FUZZ_CHECK(f.size() <= kFieldMax, "field of %zu characters", f.size());
    FUZZ_CHECK(f.find(',') == std::string::npos, "comma inside a field");
    FUZZ_CHECK(f.find('\0') == std::string::npos, "NUL inside a field");
    text += f;
    text += ',';
  }
  call.reply.Set('0', text);
  if (call.fields[0] == "LINESTOP") call.result = protocol::kCallStopped;
}

void CheckSplit(std::string_view body) {
  Fields fields;
  fields[3] = "left over";
  protocol::ParseFields(body, fields);
  const std::string_view text = body.substr(0, body.find('\0'));
  size_t start = 0;
  for (size_t i = 0; i < kFieldCount; ++i) {
    std::string_view want;
    if (start <= text.size()) {
      const size_t comma = text.find(',', start);
      const size_t end = comma == std::string_view::npos ? text.size() : comma;
      want = text.substr(start, std::min(end - start, kFieldMax));
      start = end + 1;
    }
    FUZZ_CHECK(fields[i] == want, "field %zu is \"%s\"", i, fields[i].c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t options = fuzz::TakeByte(data, size);
  std::vector<std::string> arrivals = fuzz::SplitArrivals(data, size);
  for (const std::string& a : arrivals) CheckSplit(a.size() > 1 ? std::string_view(a).substr(1) : "");

  config::Startup().debug_level = (options & 1) ? 2 : 1;
  config::Settings settings;
  settings.modemline = (options & 2) ? 1 : 0;
  serial::LineOptions line_options;
  line_options.interchardelay = 0;
  line_options.altreadport = (options & 4) != 0;
  line_options.modemline = settings.modemline != 0;

  protocol::LineTimings timings;
  timings.call.read_ms = 1000;  // the line never waits; a read of 0 ms would read nothing
  timings.call.reply_pause_ms = 0;
  timings.call.receive_pause_ms = 0;
  static const protocol::CommandTable every_verb = {{"", 0, CheckFields}};

  serial::CommHandle line = serial::comm_attach(
      std::make_unique<fuzz::MemoryTransport>(std::move(arrivals)), line_options);
  const int result = protocol::DoCall(*line, settings, timings, every_verb);
  FUZZ_CHECK(result == protocol::kCallStopped || result == protocol::kCallEnded, "DoCall gave %d",
             result);
  return 0;
}
