// The burst thread. Each pass of the receive loop waits for one stream, stores it chunk by
// chunk in its stream file, and forwards the file once a second of silence has ended the
// stream. The PC never writes to the port in this mode.
//
// Everything here runs on the burst thread, but for the port reader that runs while a stream
// is forwarded (pump.h): what it read is taken before the port is read again, so the streams
// come out as if the port had been read all along. The stop request is only looked at
// between passes; it ends the idle read at once (a silent line), so a stop takes effect at
// once while no stream is coming, or after the current stream has ended and been forwarded.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/strprintf.h"
#include "base/unique_fd.h"
#include "burst/burst.h"
#include "burst/forward.h"
#include "burst/framing.h"
#include "burst/pump.h"
#include "config/leftovers.h"
#include "config/log.h"
#include "config/port_map.h"
#include "config/settings.h"
#include "config/startup.h"
#include "fs/fileio.h"
#include "metrics/line_record.h"
#include "metrics/metrics_file.h"
#include "net/ftp_client.h"
#include "protocol/call_number.h"
#include "serial/comm.h"
#include "serial/net_wait.h"
#include "ui/requests.h"
#include "ui/window.h"

namespace burst {
namespace {

constexpr uint8_t kEtx = 0x03;
constexpr int kChunkMax = 1024;
// Suffixes tried when an old stream file has to make room: .1, .2, ...
constexpr int kAsideMax = 999;
// Added to the name of a stream file that holds only the first part of its stream.
constexpr const char* kIncompleteSuffix = ".incomplete";

void Info(const std::string& text) { config::LogEvent(text, config::kSeverityInfo, 0); }

void SetWindowText(int id, const std::string& text) {
  if (ui::Window* w = ui::MainWindow()) w->SetText(id, text);
}

// The resend queue serves the server destination only: Local Append keeps a file it could
// not append for the operator, as before.
bool Resends(const BurstSettings& b) {
  return b.resend != 0 && b.destination == kDestinationServer;
}

// ports: the port map the line's options were built with.
void LogStart(const config::Settings& s, const BurstSettings& b, const Server& server,
              const config::PortMap& ports) {
  // The device in use stands in place of the port number where the number does not say it.
  config::LogInfo("COMMPORT = %s", serial::PortShown(s.commport, ports).c_str());
  config::LogInfo("PARMS = %d,%d,%d", b.parity, b.databits, b.stopbits);
  config::LogInfo("BAUD = %d", s.baudrate);
  config::LogInfo("INTER CHAR DELAY = %d", s.interchardelay);
  if (b.destination == kDestinationLocal ||
      (b.destination == kDestinationLocalAppend && b.iptank.empty()))
    Info("DESTINATION: Local Call Files");
  else if (b.destination == kDestinationLocalAppend)
    Info("DESTINATION: " + CollectingFile(s.workdir, b));
  else if (b.destination == kDestinationServer)
    config::LogInfo("DESTINATION: %s Server %s", server.ftp ? "FTP" : "HTTP",
                      server.host.c_str());
  // The server's host comes from the main INI file, not from burst.ini: without it every
  // forward fails, and the forward's own error does not say why.
  if (b.destination == kDestinationServer && server.host.empty())
    config::LogError("NO SERVER FOR BURST DATA: iphost is empty in [setup] of %s",
                     s.inipath.c_str());
  if (server.ftp && b.ftpport > 0) config::LogInfo("FTP PORT = %d", b.ftpport);
  if (Resends(b)) Info("RESEND = ON");
  config::LogVerbose("VERBOSE MODE");
}

bool PathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Moves from to to unless to exists; false with errno set otherwise (EEXIST when taken).
bool MoveIfFree(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without RENAME_NOREPLACE: a hard link never replaces either.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  return ::unlink(from.c_str()) == 0;
}

// The call numbers wrap at 99999, and a stream file is kept until it is forwarded (for ever
// with the Local destination, or after a server refused it). A new stream must neither be
// mixed into such a file nor replace it: the old file moves aside to name.1 (name.2 when
// that is taken, ...). Should that fail, the new stream gets the free name instead. Returns
// the name the new stream is stored under; moved_aside gets the old file's new name.
std::string ClaimStreamFile(const std::string& name, std::string* moved_aside) {
  if (!PathExists(name)) return name;
  int err = 0;
  for (int n = 1; n <= kAsideMax; ++n) {
    std::string aside = name + "." + std::to_string(n);
    if (MoveIfFree(name, aside)) {
      config::LogInfo("OLD STREAM FILE KEPT AS: %s", aside.c_str());
      *moved_aside = aside;
      return name;
    }
    err = errno;
    if (err != EEXIST) break;
  }
  config::LogError("CANNOT MOVE OLD STREAM FILE %s rc:%d",
                    name.c_str(), err);
  for (int n = 1; n <= kAsideMax; ++n) {
    std::string fresh = name + "." + std::to_string(n);
    base::UniqueFd fd(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd) return fresh;
  }
  // Nothing free: the stream is still received, and AppendBytes reports what fails.
  return name;
}

// One stream as the receive loop builds it.
struct Stream {
  explicit Stream(bool filter) : framing(filter) {}
  StreamFraming framing;  // what of each chunk is stored
  long received = 0;  // bytes stored in the stream file; 0 while no stream has begun
  int timeout_ms = 0;  // the idle read until the stream begins, then the stream gap
  // Set at the first chunk that could not be stored: the rest of the stream is still read to
  // its end, but nothing more is written (a later chunk that fits would leave a gap that
  // nobody sees), and the file is never passed on as a whole stream.
  bool write_failed = false;
  std::string file;
  long call = 0;  // the call number taken for the stream
};

// The message line while files wait to be sent again (empty text when none do).
std::string QueueText(const ResendQueue& queue) {
  return queue.empty() ? std::string()
                       : base::StrPrintf("RESEND QUEUE: %zu", queue.Count());
}

// Stores the first bytes of a new stream: one call number per stream, and the file it names.
// A queued file that has to make room for it is followed to its new name.
void BeginStream(const config::Settings& s, Stream& stream, ResendQueue& queue) {
  SetWindowText(ui::kMessageLine, QueueText(queue));
  protocol::TakeCallNumber();
  stream.call = protocol::CurrentCallNumber();
  const std::string name = StreamFileName(s.workdir, stream.call);
  std::string moved_aside;
  stream.file = ClaimStreamFile(name, &moved_aside);
  if (!moved_aside.empty()) queue.Renamed(name, moved_aside);
  Info("RECV FILE: " + stream.file);
}

// The next chunk for the receive loop, into buf (which holds kChunkMax + 1 bytes): what was
// read while a stream was forwarded comes first, then the port. 0 when the read brought
// nothing, which ends a stream.
int NextChunk(serial::CommPort& port, HeldInput& held, uint8_t* buf, int timeout_ms) {
  if (!held.chunks.empty()) {
    std::vector<uint8_t> chunk = std::move(held.chunks.front());
    held.chunks.pop_front();
    std::copy(chunk.begin(), chunk.end(), buf);
    buf[chunk.size()] = 0;
    return static_cast<int>(chunk.size());
  }
  if (held.silent_since) {
    // The silence after the last chunk began while the stream was forwarded.
    const auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(
        Clock::now() - *held.silent_since);
    held.silent_since.reset();
    timeout_ms -= static_cast<int>(std::min<std::chrono::milliseconds::rep>(silent.count(),
                                                                            timeout_ms));
    if (timeout_ms == 0) return 0;
  }
  return serial::comm_read(port, buf, kChunkMax, timeout_ms, serial::kNoBlockHint);
}

// Forwards while the port reader keeps the line's bytes; its thread is joined on every way
// out. forward may ask the reader whether bytes have come.
void ForwardReading(serial::CommPort& port, const BurstTimings& t, HeldInput& held,
                    const std::function<void(const ForwardPump&)>& forward) {
  ForwardPump pump(port, t, held);
  forward(pump);
  pump.Finish(held);
  if (held.dropped != 0) {
    config::LogError("BYTES LOST WHILE FORWARDING: %ld", held.dropped);
    held.dropped = 0;
  }
}

// Stores a piece of the stream unless an earlier one failed; AppendBytes logs the first
// failure, so a stream gives one error line however long it goes on.
void Store(Stream& stream, const uint8_t* data, size_t len) {
  if (!stream.write_failed && AppendBytes(stream.file, data, len) != 1) stream.write_failed = true;
}

// A stream that could not be stored whole: a file with nothing in it is removed, one with a
// part of the stream is renamed so that it is not taken for a whole stream (nor forwarded
// under its stream name by a later run).
void SetAsideIncomplete(const std::string& file) {
  struct stat st;
  if (::lstat(file.c_str(), &st) != 0) return;
  if (st.st_size == 0) {
    ::unlink(file.c_str());
    config::LogError("STREAM NOT STORED: %s", file.c_str());
    return;
  }
  std::string aside = file + kIncompleteSuffix;
  for (int n = 1; !MoveIfFree(file, aside); ++n) {
    if (errno != EEXIST || n > kAsideMax) {
      config::LogError("CANNOT MOVE INCOMPLETE STREAM FILE %s rc:%d", file.c_str(), errno);
      return;
    }
    aside = file + kIncompleteSuffix + "." + std::to_string(n);
  }
  config::LogError("INCOMPLETE STREAM KEPT AS: %s", aside.c_str());
}

// A network cradle's lost connection is waited for and taken up again; a local port, or a
// network form without HOST:PORT, ends the run when it fails.
bool Reconnects(int port, const serial::LineOptions& options) {
  serial::NetDevice net;
  return serial::ParseNetDevice(serial::PortNetworkDevice(port, options.ports), &net) == 0;
}

// What became of a stream file that its destination was to take.
enum class Sent { kForwarded, kFailed, kQueued };

// One forward's outcome in the line's metrics: the file's bytes out, or a failure.
void CountForward(int rc, int64_t bytes, const BurstSettings& b, metrics::LineRecord& record) {
  if (rc == 0) {
    record.CountBurstForwarded();
    record.CountFile(metrics::Kind::kBurst, metrics::Way::kOut, bytes);
    return;
  }
  record.CountFailedTransfer(metrics::Kind::kBurst);
  if (b.destination == kDestinationServer) record.CountRelayFailure(metrics::Kind::kBurst);
}

// One stream's end in the line's metrics. A stream queued behind others is counted when its
// turn comes.
void CountStream(const Stream& stream, const BurstSettings& b, std::optional<Sent> sent,
                 metrics::LineRecord& record) {
  if (stream.write_failed) {
    record.CountFailedTransfer(metrics::Kind::kBurst);
  } else {
    record.CountBurstStored();
    record.CountFile(metrics::Kind::kBurst, metrics::Way::kIn, stream.received);
    if (sent && *sent != Sent::kQueued)
      CountForward(*sent == Sent::kForwarded ? 0 : -1, stream.received, b, record);
  }
  record.CallEnded(std::time(nullptr));
}

// Sends the queued files in order, one at a time, for as long as the line stays quiet: it
// stops once bytes came in during a try (they are stored first), at a failure (the next try
// waits), and at a stop request. The port is read throughout, as during any forward.
void SendQueued(serial::CommPort& port, const BurstTimings& t, HeldInput& held,
                ResendQueue& queue, const std::function<int(const QueuedFile&)>& forward) {
  const ui::Requests& requests = ui::ProcessRequests();
  auto due = [&] {
    return !queue.empty() && queue.MsUntilDue() == 0 && !requests.stop.load() &&
           !requests.reload.load();
  };
  if (!due() || !held.chunks.empty() || port.lost()) return;
  // One reader for the whole run of files: starting and stopping it for each would cost a
  // read's time every file.
  ForwardReading(port, t, held, [&](const ForwardPump& pump) {
    while (due() && !pump.Heard()) {
      const QueuedFile file = queue.front();
      struct stat st;
      if (::lstat(file.path.c_str(), &st) != 0) {
        // Taken away by someone else: nothing is left to send.
        config::LogError("QUEUED FILE GONE: %s", file.path.c_str());
        queue.PopFront();
        SetWindowText(ui::kMessageLine, QueueText(queue));
        continue;
      }
      Info("RESENDING: " + file.path);
      if (forward(file) == 0) {
        // A server that had stored the file before, but whose confirmation was lost, now has
        // it twice: the call number tells it (the FTP name; the log line here).
        config::LogInfo("RESENT: %s (CALL %ld)", file.path.c_str(), file.call);
        queue.PopFront();
      } else {
        config::LogInfo("RESEND WAIT: %ld ms, %zu QUEUED", queue.Failed(), queue.Count());
      }
      // The forward wrote its own texts there; the count stands while files wait.
      if (!queue.empty()) SetWindowText(ui::kMessageLine, QueueText(queue));
    }
  });
}

size_t HeldBytes(const HeldInput& held) {
  size_t n = 0;
  for (const auto& chunk : held.chunks) n += chunk.size();
  return n;
}

}  // namespace

std::string StreamFileName(const std::string& workdir, long call_number) {
  return base::StrPrintf("%skrvburst.%5.5ld", workdir.c_str(), call_number);
}

int AppendBytes(const std::string& path, const uint8_t* data, size_t len) {
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  // No sharing: another process holding the file counts as a failed open.
  if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    config::LogInfo("FILE OPEN ERROR rc:%d", errno);
    return 0;
  }
  if (!fs::WriteAll(fd.get(), data, len)) {
    Info("FILE WRITE ERROR");
    return 0;
  }
  return 1;
}

int BurstReceive(const config::Settings& s, const BurstTimings& t) {
  ui::Requests& requests = ui::ProcessRequests();
  ui::ClearStopForNewWorker();
  protocol::SetCurrentCallNumber(0);
  const BurstSettings b = LoadBurstSettings(s.workdir, s.inipath);
  const Server server = ServerOf(b);
  // The burst thread's own HTTP client: a stop request ends its waits as it ends the line's.
  http::HttpClient web(t.http, io::Wake{ui::StopWakeFd(), &ui::StopCame});
  web.SetTls(net::TlsClient(b.webtls != 0, {b.tlscafile, b.tlspin}));
  const serial::LineOptions options = BurstLineOptions(s, b);
  LogStart(s, b, server, options.ports);
  config::RemoveLeftoversOfEarlierRuns(s);

  const bool reconnects = Reconnects(s.commport, options);
  // The device server of a network cradle may be down when the run starts: it is waited for
  // as after a lost connection. A stop or restart request ends that wait.
  serial::CommHandle port =
      reconnects ? serial::WaitForNetPort(s.commport, s.baudrate, serial::kKindBurst, options,
                                          t.net_wait, false)
                 : serial::comm_open(s.commport, s.baudrate, serial::kKindBurst, options);
  if (!port && reconnects) return 0;
  if (!port) {
    if (ui::Window* w = ui::MainWindow()) w->MessageBox("COMM OPEN FAILED", "COMM OPEN");
    return -1;
  }
  SetWindowText(ui::kStatusBox, "READY     ");
  // The line's metrics, written by a thread of its own and removed when the line ends. The
  // resend queue's length goes in through record.SetBurstQueued.
  metrics::LineRecord record;
  record.SetUp(true);
  metrics::MetricsFile metrics_file(
      s.metricsdir, metrics::LineOfThisProgram(),
      {serial::PortDevicePath(s.commport, options), DOCKRUN_VERSION, metrics::ProcessStartTime()},
      record, t.metrics);
  // The burst thread's own FTP session, ended by the stop request like every wait here.
  net::FtpSession ftp(t.ftp, io::Wake{ui::StopWakeFd(), &ui::StopCame});
  ftp.SetVerbose(config::Startup().debug_level.load());
  if (b.ftpport > 0) ftp.SetControlPort(b.ftpport);
  ftp.SetTls(net::TlsClient(b.ftptls != 0, {b.tlscafile, b.tlspin}));

  // The stream files that wait for the server; those of earlier runs first.
  ResendQueue queue(t.resend);
  if (Resends(b)) {
    if (size_t n = queue.AddEarlierFiles(s.workdir); n != 0) {
      config::LogInfo("RESEND QUEUE: %zu FILES OF EARLIER RUNS", n);
      SetWindowText(ui::kMessageLine, QueueText(queue));
    }
  }
  record.SetBurstQueued(static_cast<int64_t>(queue.Count()));
  auto forward_queued = [&](const QueuedFile& f) {
    struct stat st;
    const int64_t bytes = ::lstat(f.path.c_str(), &st) == 0 ? st.st_size : 0;
    const int rc = Forward(s, b, server, f.path, f.call, ftp, web);
    CountForward(rc, bytes, b, record);
    return rc;
  };

  const bool filter = b.filterstxetx != 0;
  std::array<uint8_t, kChunkMax + 1> buf;
  HeldInput held;  // read while a stream was forwarded, not yet taken
  for (;;) {
    Stream stream(filter);
    stream.timeout_ms = t.idle_read_ms;
    const size_t queued_before = queue.Count();
    // A quiet line wakes up when the next queued file is due.
    if (!queue.empty())
      stream.timeout_ms = static_cast<int>(
          std::clamp<long>(queue.MsUntilDue(), 1, t.idle_read_ms));
    for (;;) {
      // The stop request ends the wait for a stream; a stream that has begun is read to its
      // end (the stream gap) and stored whole.
      std::optional<io::WakeOff> whole;
      if (stream.received != 0) whole.emplace(*port);
      int n = NextChunk(*port, held, buf.data(), stream.timeout_ms);
      if (n <= 0) break;
      const ChunkPiece piece = stream.framing.Take(buf.data(), static_cast<size_t>(n));
      if (piece.held_etx_is_data) {
        Store(stream, &kEtx, 1);
        ++stream.received;
      }
      if (piece.empty()) continue;
      if (piece.begins_stream) BeginStream(s, stream, queue);
      stream.received += static_cast<long>(piece.end - piece.begin);
      SetWindowText(ui::kStatusBox, base::StrPrintf("Bytes Received: %ld", stream.received));
      Store(stream, buf.data() + piece.begin, piece.end - piece.begin);
      stream.timeout_ms = t.stream_gap_ms;
    }

    // A stream that could not be stored whole is neither reported nor forwarded.
    if (stream.received != 0 && stream.write_failed) SetAsideIncomplete(stream.file);
    std::optional<Sent> sent;  // what became of the stream, where it was to be forwarded
    if (stream.received != 0 && !stream.write_failed) {
      if (stream.framing.etx_held()) config::LogVerbose("REMOVE ETX");
      config::LogInfo("RECEIVED %ld Bytes", stream.received);
      if (Resends(b) && !queue.empty()) {
        // Behind the files that wait, so that the server gets the streams in order.
        queue.Add(stream.file, stream.call);
        Info("QUEUED FOR RESEND: " + stream.file);
        SetWindowText(ui::kMessageLine, QueueText(queue));
        sent = Sent::kQueued;
      } else if (Forwards(b)) {
        int rc = 0;
        ForwardReading(*port, t, held, [&](const ForwardPump&) {
          rc = Forward(s, b, server, stream.file, stream.call, ftp, web);
        });
        sent = rc == 0 ? Sent::kForwarded : Sent::kFailed;
        if (rc != 0 && Resends(b)) {
          queue.Add(stream.file, stream.call);
          config::LogInfo("QUEUED FOR RESEND: %s, RESEND WAIT: %ld ms", stream.file.c_str(),
                          queue.Failed());
          SetWindowText(ui::kMessageLine, QueueText(queue));
        }
      }
    }
    if (stream.received != 0) CountStream(stream, b, sent, record);
    // The line is quiet: a stream has just ended, or nothing came within the idle read.
    SendQueued(*port, t, held, queue, forward_queued);
    record.SetBurstQueued(static_cast<int64_t>(queue.Count()));
    if (stream.received != 0 || queued_before != queue.Count()) metrics_file.WriteSoon();
    if (held.chunks.empty() && port->lost()) {
      // An unplugged device reads as endless silence; hand back to the worker, which offers
      // a restart that opens the port again. What was read before goes into its streams
      // first.
      config::LogError("COMM PORT LOST rc:%d", port->lost_errno());
      serial::comm_close(port);
      if (!reconnects) return -1;
      // A network cradle's connection comes back by itself, and the line's framing is sent
      // again on the new one.
      record.SetUp(false);
      metrics_file.WriteSoon();
      port = serial::WaitForNetPort(s.commport, s.baudrate, serial::kKindBurst, options,
                                    t.net_wait, true);
      if (!port) return 0;
      record.SetUp(true);
      metrics_file.WriteSoon();
      SetWindowText(ui::kStatusBox, "READY     ");
      continue;
    }
    // Between streams a restart asked for (SIGHUP) ends the run as a stop does.
    if (requests.stop.load() || requests.reload.load()) {
      // Bytes that came during the last forward would otherwise wait in the port's queue,
      // which the close throws away as well.
      if (size_t n = HeldBytes(held); n != 0)
        config::LogError("STOPPED: %zu BYTES NOT STORED", n);
      serial::comm_close(port);
      return 0;
    }
  }
}

}  // namespace burst
