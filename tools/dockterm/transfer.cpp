#include "dockterm/transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "base/strprintf.h"
#include "base/unique_fd.h"
#include "dockterm/numbers.h"
#include "dockterm/packet.h"
#include "dockterm/xmodem.h"

namespace dockterm {
namespace {

using Verb = TransferRequest::Verb;

const char* Word(Verb verb) {
  switch (verb) {
    case Verb::kSend:
      return "send";
    case Verb::kDbin:
      return "dbin";
    case Verb::kRecv:
      break;
  }
  return "recv";
}

const char* PacketVerb(Verb verb) {
  switch (verb) {
    case Verb::kSend:
      return "SEND";
    case Verb::kDbin:
      return "DBIN";
    case Verb::kRecv:
      break;
  }
  return "RECV";
}

Outcome Fail(Terminal& terminal, Verb verb, Outcome outcome, const std::string& reason) {
  terminal.Print(std::string(Word(verb)) + " failed: " + reason);
  return outcome;
}

// The received file is written beside LOCAL under a temporary name and renamed over it only
// once it is complete, so that a failed transfer leaves an earlier LOCAL as it was. Removed
// on destruction unless committed.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  bool Create(const std::string& target, std::string* error) {
    std::string pattern = target + ".dockterm-XXXXXX";
    fd_.reset(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd_) {
      *error = base::StrPrintf("cannot create a file beside %s: %s", target.c_str(),
                               std::strerror(errno));
      return false;
    }
    path_ = pattern;
    target_ = target;
    return true;
  }

  int fd() const { return fd_.get(); }

  bool Commit(std::string* error) {
    // mkstemp makes the file private; a received file gets the mode any new file would.
    // Reading the umask means setting it, which races with nothing in one thread.
    mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd_.get(), 0666 & ~mask) != 0 || ::close(fd_.release()) != 0 ||
        ::rename(path_.c_str(), target_.c_str()) != 0) {
      *error = base::StrPrintf("cannot store %s: %s", target_.c_str(), std::strerror(errno));
      return false;
    }
    path_.clear();
    return true;
  }

 private:
  base::UniqueFd fd_;
  std::string path_;
  std::string target_;
};

// Sends the packet that opens the transfer. kOk only for STX with status 0: a busy PC (ACK
// with status 8) has not started its side, so the transfer cannot go on.
Outcome OpenTransfer(Terminal& terminal, const std::string& body, Reply* reply,
                     std::string* reason) {
  Outcome outcome = terminal.Request(body, reply);
  switch (outcome) {
    case Outcome::kOk:
      if (reply->lead == kStx && reply->status == '0') return Outcome::kOk;
      *reason = "the PC is busy";
      return Outcome::kFailed;
    case Outcome::kFailed:
      if (reply->kind == Reply::Kind::kCan) {
        *reason = "the PC does not know the verb (CAN)";
      } else if (reply->kind == Reply::Kind::kPacket && !reply->checksum_ok()) {
        *reason = "the reply's checksum is wrong";
      } else if (reply->kind == Reply::Kind::kPacket) {
        *reason = "the PC refused:" + (reply->text.starts_with(' ') ? "" : std::string(" ")) +
                  reply->text;
      } else {
        *reason = "no usable reply";
      }
      break;
    case Outcome::kNoReply:
      *reason = "no reply";
      break;
    case Outcome::kLineError:
      *reason = "the line failed";
      break;
    case Outcome::kUsage:
      *reason = base::StrPrintf("the packet body is longer than %zu bytes", kMaxBody);
      break;
  }
  return outcome;
}

std::FILE* BlockLog(Terminal& terminal) {
  return terminal.settings().verbose ? terminal.diag() : nullptr;
}

Outcome RunSend(Terminal& terminal, const TransferRequest& request) {
  const Verb verb = request.verb;
  base::UniqueFd file(::open(request.local.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) {
    return Fail(terminal, verb, Outcome::kUsage,
                base::StrPrintf("cannot open %s: %s", request.local.c_str(), std::strerror(errno)));
  }
  struct stat st;
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Fail(terminal, verb, Outcome::kUsage, request.local + " is not a regular file");
  }
  const auto size = static_cast<uint64_t>(st.st_size);
  std::string body = base::StrPrintf("%s,%s,%llu", PacketVerb(verb), request.remote.c_str(),
                                     static_cast<unsigned long long>(size));
  Reply reply;
  std::string reason;
  Outcome opened = OpenTransfer(terminal, body, &reply, &reason);
  if (opened != Outcome::kOk) return Fail(terminal, verb, opened, reason);
  Outcome acked = terminal.Ack();
  if (acked != Outcome::kOk) return Fail(terminal, verb, acked, "the line failed");

  const XmodemSettings& settings = terminal.settings().xmodem;
  TransferResult result =
      XmodemSend(terminal.line(), file.get(), size, settings, BlockLog(terminal));
  if (result.outcome != Outcome::kOk) return Fail(terminal, verb, result.outcome, result.reason);
  // The mode the PC's start byte led to: a NAK makes any mode a checksum transfer.
  const char* mode = result.check == Check::kSum ? "checksum" : ModeName(settings.mode);
  terminal.Print(base::StrPrintf("%s ok bytes=%llu blocks=%ld mode=%s", Word(verb),
                                 static_cast<unsigned long long>(size), result.blocks, mode));
  return Outcome::kOk;
}

Outcome RunRecv(Terminal& terminal, const TransferRequest& request) {
  const Verb verb = request.verb;
  // Made before the packet goes out: a PC that has replied waits for the ACK, and a local
  // problem found only then would leave it waiting.
  TempFile temp;
  std::string error;
  if (!temp.Create(request.local, &error)) return Fail(terminal, verb, Outcome::kUsage, error);
  Reply reply;
  std::string reason;
  Outcome opened = OpenTransfer(terminal, "RECV," + request.remote, &reply, &reason);
  if (opened != Outcome::kOk) return Fail(terminal, verb, opened, reason);
  long size = 0;
  if (!ParseDecimal(reply.text, 0, LONG_MAX, &size)) {
    return Fail(terminal, verb, Outcome::kFailed,
                "the reply's text is not a file size: \"" + reply.text + "\"");
  }
  Outcome acked = terminal.Ack();
  if (acked != Outcome::kOk) return Fail(terminal, verb, acked, "the line failed");

  const XmodemSettings& settings = terminal.settings().xmodem;
  TransferResult result = XmodemReceive(terminal.line(), temp.fd(), static_cast<uint64_t>(size),
                                        settings.mode, BlockLog(terminal), settings.waits);
  if (result.outcome != Outcome::kOk) return Fail(terminal, verb, result.outcome, result.reason);
  if (!temp.Commit(&error)) return Fail(terminal, verb, Outcome::kUsage, error);
  terminal.Print(base::StrPrintf("recv ok bytes=%ld blocks=%ld mode=%s", size, result.blocks,
                                 result.check == Check::kCrc ? "crc" : "checksum"));
  return Outcome::kOk;
}

}  // namespace

bool IsTransferWord(std::string_view word) {
  return word == "send" || word == "dbin" || word == "recv";
}

bool ParseTransfer(std::string_view word, std::string_view first, std::string_view second,
                   TransferRequest* request, std::string* error) {
  TransferRequest parsed;
  if (word == "send") {
    parsed.verb = Verb::kSend;
  } else if (word == "dbin") {
    parsed.verb = Verb::kDbin;
  } else if (word == "recv") {
    parsed.verb = Verb::kRecv;
  } else {
    *error = "not a transfer command: " + std::string(word);
    return false;
  }
  const bool to_pc = parsed.verb != Verb::kRecv;
  parsed.local = to_pc ? first : second;
  parsed.remote = to_pc ? second : first;
  const char* usage = to_pc ? "LOCAL REMOTE" : "REMOTE LOCAL";
  if (parsed.local.empty() || parsed.remote.empty()) {
    *error = std::string(word) + " takes two names: " + usage;
    return false;
  }
  // A comma would start another field of the packet.
  if (parsed.remote.find(',') != std::string::npos) {
    *error = "REMOTE may not hold ','";
    return false;
  }
  // "VERB," and the name, and for send ",SIZE" with at least one digit.
  size_t room = kMaxBody - 5 - (to_pc ? 2 : 0);
  if (parsed.remote.size() > room) {
    *error = base::StrPrintf("REMOTE is too long for a packet (%s takes at most %zu bytes)",
                             std::string(word).c_str(), room);
    return false;
  }
  *request = std::move(parsed);
  return true;
}

Outcome RunTransfer(Terminal& terminal, const TransferRequest& request) {
  return request.verb == Verb::kRecv ? RunRecv(terminal, request) : RunSend(terminal, request);
}

}  // namespace dockterm
