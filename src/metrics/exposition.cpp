/*
 * Turns one line's counters into the Prometheus text that the metrics writer puts in its file.
 * RenderText builds a single string family by family: a Family header first, then that family's
 * samples through Sample or SignedSample. Each value is loaded from the LineRecord on its own
 * while the line's thread may still be counting, so one rendering is not a snapshot of a single
 * instant.
 */
#include "metrics/exposition.h"

#include <cinttypes>

#include "base/strprintf.h"

namespace metrics {
namespace {

// The order here is the order of the samples. A new Kind has to be added by hand, or it is counted
// but never printed.
constexpr Kind kAllKinds[] = {Kind::kXmodem, Kind::kFtp, Kind::kIpServer, Kind::kHttp,
                              Kind::kBurst};
// The relays and the burst forward reach servers; XMODEM does not.
constexpr Kind kRelayKinds[] = {Kind::kFtp, Kind::kIpServer, Kind::kHttp, Kind::kBurst};

// Called once per family, before its samples and with the same name. The help text goes in
// unescaped, so it must hold no backslash or line feed.
void Family(std::string& out, const char* name, const char* type, const char* help) {
  out += base::StrPrintf("# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
}

// labels arrives with its values already quoted and escaped; when it is empty the braces are
// dropped, as in "dockrun_calls_total 3".
void Sample(std::string& out, const char* name, const std::string& labels, uint64_t value) {
  out += name;
  if (!labels.empty()) out += "{" + labels + "}";
  out += base::StrPrintf(" %" PRIu64 "\n", value);
}

// For the int64_t values: through Sample, a -1 would print as 18446744073709551615.
void SignedSample(std::string& out, const char* name, const std::string& labels, int64_t value) {
  out += name;
  if (!labels.empty()) out += "{" + labels + "}";
  out += base::StrPrintf(" %" PRId64 "\n", value);
}

std::string KindLabel(Kind kind) { return std::string("kind=\"") + KindName(kind) + "\""; }

}  // namespace

std::string EscapeLabel(std::string_view value) {
  std::string out;
  for (char c : value) {
    // The backslash is escaped too, or a value holding a backslash and an n would read back as a
    // line feed.
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string RenderText(const LineRecord& r, const LineLabels& labels) {
  std::string out;
  Family(out, "dockrun_build_info", "gauge", "The program's version, as a label; always 1.");
  Sample(out, "dockrun_build_info", "version=\"" + EscapeLabel(labels.version) + "\"", 1);
  Family(out, "dockrun_process_start_time_seconds", "gauge",
         "When the program started, in seconds since the epoch.");
  SignedSample(out, "dockrun_process_start_time_seconds", "", labels.process_start);
  Family(out, "dockrun_line_up", "gauge",
         "1 while the line's port is open and served, 0 while it waits for its device.");
  Sample(out, "dockrun_line_up", "device=\"" + EscapeLabel(labels.device) + "\"", r.up() ? 1 : 0);
  Family(out, "dockrun_calls_total", "counter", "Calls served (on a burst line: streams received).");
  Sample(out, "dockrun_calls_total", "", r.calls());
  Family(out, "dockrun_last_call_end_time_seconds", "gauge",
         "When the last call ended, in seconds since the epoch; 0 before the first.");
  // The end time and the call count are separate atomics, so a rendering may pair a new time with
  // the old count.
  SignedSample(out, "dockrun_last_call_end_time_seconds", "", r.last_call_end());

  Family(out, "dockrun_commands_total", "counter",
         "Command packets answered, by the verb of the command table; other: no command matched.");
  for (size_t slot = 0; slot < LineRecord::kVerbSlots; ++slot) {
    const LineRecord::Verb v = r.verb(slot);
    // Slots fill from the front and are never freed, so the first free one ends the list. A name
    // is published before its first count, so a new verb may show 0.
    if (v.name == nullptr) break;
    Sample(out, "dockrun_commands_total", "verb=\"" + EscapeLabel(v.name) + "\"", v.count);
  }
  // Also takes the verbs that found all 32 slots occupied.
  Sample(out, "dockrun_commands_total", "verb=\"other\"", r.other_commands());

  // The two families by kind and direction (in: to the PC, out: from it).
  auto by_kind_and_way = [&](const char* name, const char* help,
                             uint64_t (LineRecord::*get)(Kind, Way) const) {
    // Ten samples per family, five kinds times two directions, zeros included.
    Family(out, name, "counter", help);
    for (Kind k : kAllKinds) {
      Sample(out, name, KindLabel(k) + ",direction=\"in\"", (r.*get)(k, Way::kIn));
      Sample(out, name, KindLabel(k) + ",direction=\"out\"", (r.*get)(k, Way::kOut));
    }
  };
  by_kind_and_way("dockrun_transfer_files_total",
                  "Files moved whole, by kind and direction (in: to the PC, out: from it).",
                  &LineRecord::files);
  by_kind_and_way("dockrun_transfer_bytes_total",
                  "Bytes of the files moved whole, by kind and direction.", &LineRecord::bytes);
  Family(out, "dockrun_transfer_failures_total", "counter", "File transfers that failed, by kind.");
  for (Kind k : kAllKinds)
    Sample(out, "dockrun_transfer_failures_total", KindLabel(k), r.failed_transfers(k));
  Family(out, "dockrun_relay_failures_total", "counter",
         "Server requests that failed (relay commands, burst forwards), by kind.");
  for (Kind k : kRelayKinds)
    Sample(out, "dockrun_relay_failures_total", KindLabel(k), r.relay_failures(k));

  Family(out, "dockrun_burst_streams_stored_total", "counter", "Burst streams stored whole.");
  Sample(out, "dockrun_burst_streams_stored_total", "", r.burst_stored());
  Family(out, "dockrun_burst_streams_forwarded_total", "counter",
         "Burst streams handed to their destination.");
  Sample(out, "dockrun_burst_streams_forwarded_total", "", r.burst_forwarded());
  Family(out, "dockrun_burst_streams_queued", "gauge", "Burst stream files waiting to be sent again.");
  // SetBurstQueued replaces this value instead of adding to it, so it can fall.
  SignedSample(out, "dockrun_burst_streams_queued", "", r.burst_queued());
  return out;
}

}  // namespace metrics
