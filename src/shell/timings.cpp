#include "shell/timings.h"

#include <charconv>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <utility>

namespace shell {
namespace {

using Setter = std::function<void(Timings&, int)>;

// Reaches the field in two steps, first the part of LineTimings, then the field inside it. The
// setter holds member pointers and no object, so the one table serves whichever Timings is passed
// in.
template <typename Field>
std::pair<const char*, Setter> Entry(const char* name, Field protocol::LineTimings::*part,
                                     int Field::*field) {
  return {name, [part, field](Timings& t, int v) { (t.line.*part).*field = v; }};
}

// The overload for fields of type milliseconds; the type of the last argument picks it, so a table
// row reads the same for both kinds.
template <typename Field>
std::pair<const char*, Setter> Entry(const char* name, Field protocol::LineTimings::*part,
                                     std::chrono::milliseconds Field::*field) {
  return {name, [part, field](Timings& t, int v) {
            (t.line.*part).*field = std::chrono::milliseconds(v);
          }};
}

const std::vector<std::pair<const char*, Setter>>& Table() {
  using T = protocol::LineTimings;
  static const std::vector<std::pair<const char*, Setter>> table = {
      Entry("call.read", &T::call, &protocol::CallTimings::read_ms),
      Entry("call.quiet_reads", &T::call, &protocol::CallTimings::quiet_reads_max),
      Entry("call.reply_pause", &T::call, &protocol::CallTimings::reply_pause_ms),
      Entry("call.receive_pause", &T::call, &protocol::CallTimings::receive_pause_ms),
      Entry("xmodem.answer", &T::xmodem, &protocol::XmodemTimings::answer_ms),
      Entry("xmodem.start", &T::xmodem, &protocol::XmodemTimings::start_ms),
      Entry("copy.lock_attempts", &T::copy, &fs::CopyTimings::lock_attempts),
      Entry("copy.lock_pause", &T::copy, &fs::CopyTimings::lock_pause),
      Entry("callno.open_attempts", &T::call_number, &protocol::CallNumberTimings::open_attempts),
      Entry("callno.retry_pause", &T::call_number, &protocol::CallNumberTimings::retry_pause),
      {"program.wait", [](Timings& t, int v) { t.line.program_wait = std::chrono::milliseconds(v); }},
      Entry("modem.reply", &T::modem, &serial::ModemTimings::reply_timeout_ms),
      Entry("modem.settle", &T::modem, &serial::ModemTimings::command_settle_ms),
      Entry("modem.poll", &T::modem, &serial::ModemTimings::poll_pause_ms),
      Entry("modem.polls", &T::modem, &serial::ModemTimings::polls_after_rings),
      Entry("modem.guard_before", &T::modem, &serial::ModemTimings::escape_guard_before_ms),
      Entry("modem.guard_after", &T::modem, &serial::ModemTimings::escape_guard_after_ms),
      Entry("line.usb_probe", &T::line, &protocol::LineThreadTimings::usb_probe_ms),
      Entry("line.usb_rest", &T::line, &protocol::LineThreadTimings::usb_rest_ms),
      Entry("line.modem_retry", &T::line, &protocol::LineThreadTimings::modem_retry_ms),
      Entry("line.modem_give_up", &T::line, &protocol::LineThreadTimings::modem_give_up_ms),
      Entry("line.repeat_report", &T::line, &protocol::LineThreadTimings::repeat_report_ms),
      Entry("ftp.reply_byte", &T::ftp, &net::FtpTimings::reply_byte_ms),
      Entry("ftp.data", &T::ftp, &net::FtpTimings::data_ms),
      Entry("ftp.accept", &T::ftp, &net::FtpTimings::accept_ms),
      Entry("ftp.send", &T::ftp, &net::FtpTimings::send_ms),
      Entry("ftp.reply_total", &T::ftp, &net::FtpTimings::reply_total_ms),
      Entry("ftp.connect", &T::ftp, &net::FtpTimings::connect_ms),
      Entry("ftp.floor_bytes", &T::ftp, &net::FtpTimings::floor_bytes),
      Entry("ftp.floor_window", &T::ftp, &net::FtpTimings::floor_window_ms),
      Entry("ftp.resync", &T::ftp, &net::FtpTimings::resync_ms),
      Entry("ip.reply", &T::ip, &ipserver::IpTimings::reply_ms),
      Entry("ip.stream_result", &T::ip, &ipserver::IpTimings::stream_result_ms),
      Entry("ip.stream_receive", &T::ip, &ipserver::IpTimings::stream_receive_ms),
      Entry("ip.send", &T::ip, &ipserver::IpTimings::send_ms),
      Entry("ip.reply_total", &T::ip, &ipserver::IpTimings::reply_total_ms),
      Entry("ip.floor_bytes", &T::ip, &ipserver::IpTimings::floor_bytes),
      Entry("ip.floor_window", &T::ip, &ipserver::IpTimings::floor_window_ms),
      Entry("http.receive", &T::http, &http::HttpTimings::receive_ms),
      Entry("http.step_pause", &T::http, &http::HttpTimings::step_pause_ms),
      Entry("http.lock_pause", &T::http, &http::HttpTimings::lock_pause_ms),
      Entry("http.lock_attempts", &T::http, &http::HttpTimings::lock_attempts),
      Entry("http.send", &T::http, &http::HttpTimings::send_ms),
      Entry("http.head_total", &T::http, &http::HttpTimings::head_total_ms),
      Entry("http.floor_bytes", &T::http, &http::HttpTimings::floor_bytes),
      Entry("http.floor_window", &T::http, &http::HttpTimings::floor_window_ms),
      {"burst.idle_read", [](Timings& t, int v) { t.burst.idle_read_ms = v; }},
      {"burst.stream_gap", [](Timings& t, int v) { t.burst.stream_gap_ms = v; }},
      // Both workers write the metrics file at this interval.
      {"metrics.interval", [](Timings& t, int v) {
         t.line.metrics.interval_ms = v;
         t.burst.metrics.interval_ms = v;
       }},
      {"burst.resend_wait", [](Timings& t, int v) { t.burst.resend.first_wait_ms = v; }},
      {"burst.resend_wait_max", [](Timings& t, int v) { t.burst.resend.longest_wait_ms = v; }},
      {"shell.restart_answer",
       [](Timings& t, int v) { t.restart_answer = std::chrono::milliseconds(v); }},
  };
  return table;
}

}  // namespace

// For "modem.reply=200,bogus=1,,ftp.data=-5" it sets the modem reply time to 200 and returns
// "bogus=1" and "ftp.data=-5". Entries apply in order, so of two for the same name the later one
// counts, and a refused entry does not undo the others.
std::vector<std::string> ApplyTimings(std::string_view text, Timings& timings) {
  std::vector<std::string> refused;
  while (!text.empty()) {
    size_t comma = text.find(',');
    // Without a comma, substr takes the rest of the text, and the next line empties text to end
    // the loop.
    std::string_view entry = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (entry.empty()) continue;
    size_t eq = entry.find('=');
    std::string_view name = entry.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : entry.substr(eq + 1);
    int number = -1;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    const Setter* setter = nullptr;
    for (const auto& [known, set] : Table())
      if (name == known) setter = &set;
    // from_chars stops at the first character that is no digit, so "5x" is caught by the end
    // pointer. A number too large for int is caught by ec, and a negative one parses and is caught
    // by the last test.
    if (!setter || value.empty() || ec != std::errc() || end != value.data() + value.size() ||
        number < 0) {
      refused.emplace_back(entry);
      continue;
    }
    (*setter)(timings, number);
  }
  return refused;
}

Timings TimingsFromEnvironment(std::vector<std::string>* refused) {
  Timings timings;
  if (const char* text = std::getenv(kTimingsVariable)) {
    std::vector<std::string> left = ApplyTimings(text, timings);
    // The caller's vector is replaced only when the variable is set; otherwise it stays as it was.
    if (refused) *refused = std::move(left);
  }
  return timings;
}

}  // namespace shell
