#pragma once
// What one step of a conversation came to. No reply, a broken line and a bad command line
// all leave the program with status 2, but the script runner must tell them apart: a lost
// line ends a script, a silent PC does not.
namespace dockterm {

enum class Outcome {
  kOk,         // a success reply (or a step that expects no particular answer)
  kFailed,     // a reply came, but a failure: status "1", CAN, NAK, bad checksum, garbled
  kNoReply,    // nothing came within the time-out
  kLineError,  // the device failed or hung up
  kUsage,      // the request itself was unusable (too long a packet, bad arguments)
};

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitTrouble = 2;

inline int ExitStatus(Outcome outcome) {
  switch (outcome) {
    case Outcome::kOk:
      return kExitOk;
    case Outcome::kFailed:
      return kExitFailed;
    case Outcome::kNoReply:
    case Outcome::kLineError:
    case Outcome::kUsage:
      break;
  }
  return kExitTrouble;
}

}  // namespace dockterm
