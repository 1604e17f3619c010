#include "dockterm/options.h"

#include "base/strprintf.h"
#include "dockterm/line.h"
#include "dockterm/numbers.h"
#include "dockterm/packet.h"
#include "dockterm/xmodem.h"

namespace dockterm {

// A raw string, so backslashes and quotes stand as the user sees them; a closing parenthesis
// directly followed by a double quote would end it early. Option names and defaults are typed here
// by hand: a change to the default of baud in Options, for instance, must be repeated in this
// text.
const char kUsage[] = R"(Usage: dockterm [options] DEVICE VERB[,FIELD...]
       dockterm [options] DEVICE --script FILE
       dockterm [options] DEVICE send LOCAL REMOTE
       dockterm [options] DEVICE dbin LOCAL REMOTE
       dockterm [options] DEVICE recv REMOTE LOCAL

Plays a hand-held terminal on the serial line DEVICE: sends command packets (STX, the
body, a checksum byte) to the PC and prints each reply on one line, and transfers files
with XMODEM. DEVICE may also be a network serial port, tcp://HOST:PORT (raw bytes) or
rfc2217://HOST:PORT (Telnet; the device server keeps its own line settings), with an IPv6
literal in brackets (tcp://[::1]:7000).

Options:
  --script FILE    run the steps in FILE, one a line ('-': standard input)
  --timeout MS     wait this long for a reply's first byte (default 10000)
  --gap MS         silence that ends a reply (default 300)
  --baud N         line speed (default 57600)
  --ack            after a success reply to SEND, RECV or DBIN, send ACK, which
                   starts the PC's side of the file transfer (for packets typed as
                   such; send, dbin and recv always ACK by themselves)
  --stop-on-error  in a script, stop at the first step that does not succeed
  --verbose        hex dump of all bytes out and in on standard error; in a
                   transfer, one line a block instead (number, size, answer)
  --help           this text
  --version        the program's version

Output (standard output), one line a reply:
  reply STX status=0 text="V5.05" checksum=ok
  reply STX status=0 text="V5.05" checksum=bad got=4F want=4E
  reply ACK status=8 text="BUSY" checksum=ok
  reply CAN       the PC did not know the verb
  reply NAK       the PC saw no STX
  reply none      nothing came within the time-out
  reply garbled bytes="\x02"   anything else, e.g. a lead byte alone
Text shows printable ASCII as it is, \" and \\, and other bytes as \xHH (always two
hex digits: "\x020" is 0x02 then "0").
"sent ACK" follows an ACK sent; "late bytes=..." shows bytes that came between two replies.

File transfers (the terminal's side of XMODEM):
  send LOCAL REMOTE  packet SEND,REMOTE,SIZE (SIZE: LOCAL's byte count); after a reply
                     with status 0, ACK, then send LOCAL as the XMODEM sender
  dbin LOCAL REMOTE  the same with DBIN: the PC stores the file in its home directory
  recv REMOTE LOCAL  packet RECV,REMOTE, whose reply's text is the file's size; ACK,
                     then receive it into LOCAL, cut to that size. A failed transfer
                     leaves an earlier LOCAL as it was.
  --mode MODE      crc1k (default): 1024-byte blocks with CRC, 128-byte ones for a tail
                   under 1024 bytes; crc128: 128-byte blocks with CRC; checksum: leave
                   "C" unanswered, start on the PC's NAK, 128-byte blocks with an 8-bit
                   sum. A NAK start byte always gives checksum mode. recv asks with "C"
                   in crc1k and crc128 (taking both block sizes) and with NAK in checksum.
  Time-outs: the sender waits 60 s for the PC's start byte and 10 s for each answer;
  the receiver repeats its start byte every 3 s for 60 s, then waits 10 s for each
  block. One silence gets a resend (or a NAK); a second one in a row ends the transfer.
  --xmodem-wait MS  the wait for each answer and block instead of 10 s
  --xmodem-gap MS   silence within a block that means its rest is lost (default 1000)
Faults for testing the PC's receiver (send and dbin; blocks count from 1, without
the wrap of the block number; an N past the last block strikes instead of the EOT):
  --repeat-block N   send block N twice in a row, as when its ACK was lost
  --corrupt-block N  spoil a data byte in block N's first transmission
  --cancel-after N   once N blocks are ACKed, send CAN CAN instead of block N+1
  --silent-after N   once N blocks are ACKed, send nothing more; exit 2 after 3 s
After a transfer, one line:
  send ok bytes=3000 blocks=10 mode=crc1k    (mode: crc1k, crc128 or checksum)
  recv ok bytes=3000 blocks=3 mode=crc       (mode: crc or checksum)
  send failed: the PC cancelled at block 2
The first word is the command's: send, dbin or recv.

Script lines (blank lines and lines starting with # are skipped):
  VERB[,FIELD...]  a command packet, the line as its body
  ack              send one ACK byte
  raw BYTES...     send bytes, as hex pairs (02 2b) or "text" (escapes \x02 \r \n
                   \t \0 \\ \"), and print what comes back, if anything
  sleep MS         pause
  send LOCAL REMOTE, dbin LOCAL REMOTE, recv REMOTE LOCAL
                   a file transfer as above (names without blanks)
Each step is echoed as "> LINE" before its output.

Exit status: 0 success (status 0, or 8 with an ACK lead byte, and a right checksum);
1 a failure reply (status 1, CAN, NAK, bad checksum, garbled), and for a transfer a
refusal, a CAN from the PC, too many NAKs or bad blocks, or a cancel-after fault; 2 no
reply, a time-out, a line or device error, a local file that cannot be read or
written, or a bad command line. A script exits with its first failure's status.

Examples:
  dockterm /dev/ttyUSB0 VERSION
  dockterm --timeout 2000 --gap 100 /dev/pts/5 CWD,+/tmp
  dockterm /dev/pts/5 --ack RECV,data.txt
  printf 'VERSION\nDATETIME\nraw "+++"\n' | dockterm /dev/pts/5 --script -
  dockterm /dev/pts/5 send report.txt REPORT.TXT
  dockterm --mode checksum /dev/pts/5 recv DATA.TXT ./data.txt
  dockterm --verbose --corrupt-block 2 --repeat-block 3 /dev/pts/5 send big.bin BIG.BIN
)";

namespace {

// Tells ParseArgs whether to fetch a value for this option. A name added here also needs its own
// branch in ApplyValue, because the last branch there takes whatever is left to be --baud.
bool NeedsValue(std::string_view name) {
  for (std::string_view n : {"--script", "--timeout", "--gap", "--baud", "--mode", "--repeat-block",
                             "--corrupt-block", "--cancel-after", "--silent-after",
                             "--xmodem-wait", "--xmodem-gap"}) {
    if (name == n) return true;
  }
  return false;
}

// The fault options: N counts blocks from 1; the "after" ones take 0 too (before block 1).
bool ApplyFault(std::string_view name, std::string_view value, FaultPlan* faults,
                std::string* error) {
  constexpr long kMaxBlocks = 100000000;
  long n = 0;
  // Sets the lower bound: "--cancel-after 0" passes, "--repeat-block 0" is refused.
  bool after = name == "--cancel-after" || name == "--silent-after";
  if (!ParseDecimal(value, after ? 0 : 1, kMaxBlocks, &n)) {
    *error = base::StrPrintf("%s takes a block count, %d to %ld", std::string(name).c_str(),
                             after ? 0 : 1, kMaxBlocks);
    return false;
  }
  if (name == "--repeat-block") {
    faults->repeat_block = n;
  } else if (name == "--corrupt-block") {
    faults->corrupt_block = n;
  } else if (name == "--cancel-after") {
    faults->cancel_after = n;
  } else {
    // Reached by elimination. ApplyValue sends names here by their ending, so a further "-block"
    // or "-after" option without a branch above would set this field.
    faults->silent_after = n;
  }
  return true;
}

// Expects a name that NeedsValue accepts. Each branch checks the value before it stores anything,
// and on a bad one fills error and returns false, which makes ParseArgs give up at once.
bool ApplyValue(std::string_view name, std::string_view value, Options* options,
                std::string* error) {
  long n = 0;
  if (name == "--mode") {
    if (!ParseMode(value, &options->terminal.xmodem.mode)) {
      *error = "--mode takes crc1k, crc128 or checksum";
      return false;
    }
  } else if (name.ends_with("-block") || name.ends_with("-after")) {
    // The two endings match exactly the four fault options among the names in NeedsValue.
    return ApplyFault(name, value, &options->terminal.xmodem.faults, error);
  } else if (name == "--script") {
    // An empty script name means "no script" in Options, so "--script=" must be refused here or
    // the call would quietly be read as a single command.
    if (value.empty()) {
      *error = "--script needs a file name ('-' for standard input)";
      return false;
    }
    options->script = value;
  } else if (name == "--timeout") {
    if (!ParseDecimal(value, 0, 3600000, &n)) {
      *error = "--timeout takes milliseconds, 0 to 3600000";
      return false;
    }
    // The upper limit is one hour, which fits an int, so the cast loses nothing.
    options->terminal.timeout_ms = static_cast<int>(n);
  } else if (name == "--xmodem-wait" || name == "--xmodem-gap") {
    if (!ParseDecimal(value, 1, 3600000, &n)) {
      *error = std::string(name) + " takes milliseconds, 1 to 3600000";
      return false;
    }
    // The conditional below yields the field itself, not a copy, so one assignment serves both
    // options.
    XmodemWaits& waits = options->terminal.xmodem.waits;
    (name == "--xmodem-wait" ? waits.answer_ms : waits.gap_ms) = static_cast<int>(n);
  } else if (name == "--gap") {
    // A gap of 0 would end a reply between any two reads of one burst.
    if (!ParseDecimal(value, 1, 3600000, &n)) {
      *error = "--gap takes milliseconds, 1 to 3600000";
      return false;
    }
    options->terminal.gap_ms = static_cast<int>(n);
  } else {
    // The order matters: ParseDecimal fills n, and BaudSupported then looks at it. The range is
    // just a coarse bound; the list of speeds is what decides.
    if (!ParseDecimal(value, 1, 100000000, &n) || !BaudSupported(n)) {
      *error = "--baud takes one of 1200 2400 4800 9600 19200 38400 57600 115200 230400 "
               "460800 921600";
      return false;
    }
    options->baud = n;
  }
  return true;
}

}  // namespace

// Works in two stages: the loop sorts options from positionals, then the positionals are read by
// their place. Because of this, options may follow the device or the command, as in "/dev/pts/5
// --ack RECV,data.txt".
bool ParseArgs(const std::vector<std::string_view>& args, Options* options, std::string* error) {
  Options parsed;
  std::vector<std::string_view> positional;
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // Two dashes make an option. A lone "-" or a word with one dash counts as a positional.
    if (options_done || !arg.starts_with("--")) {
      positional.push_back(arg);
      continue;
    }
    // The "--" itself is dropped, and what follows is positional even with leading dashes, so a
    // name or command may begin with them.
    if (arg == "--") {
      options_done = true;
      continue;
    }
    // Without a "=", find gives npos and substr takes the whole argument, so the sizes below are
    // equal and inline_value is false. With "--gap=50" the name is "--gap", 5 characters of 8, and
    // the value starts at index 6. Splitting at the first "=" lets a value hold further ones.
    std::string_view name = arg.substr(0, arg.find('='));
    bool inline_value = name.size() < arg.size();
    if (NeedsValue(name)) {
      std::string_view value;
      if (inline_value) {
        value = arg.substr(name.size() + 1);
      } else if (i + 1 < args.size()) {
        // Takes the next argument whatever it looks like and steps past it, so the loop does not
        // see it again. In "--timeout --ack" the value is "--ack", which ParseDecimal then
        // refuses.
        value = args[++i];
      } else {
        *error = std::string(name) + " needs a value";
        return false;
      }
      if (!ApplyValue(name, value, &parsed, error)) return false;
      continue;
    }
    if (inline_value) {
      *error = std::string(name) + " takes no value";
      return false;
    }
    if (name == "--help") {
      parsed.help = true;
    } else if (name == "--version") {
      parsed.show_version = true;
    } else if (name == "--ack") {
      parsed.terminal.ack_transfers = true;
    } else if (name == "--verbose") {
      parsed.terminal.verbose = true;
    } else if (name == "--stop-on-error") {
      parsed.stop_on_error = true;
    } else {
      *error = "unknown option " + std::string(arg);
      return false;
    }
  }
  // Checked before the positionals, so "--help" works without a device. A bad option anywhere
  // still fails first, since the loop has gone through the whole list by now.
  if (parsed.help || parsed.show_version) {
    *options = std::move(parsed);
    return true;
  }
  if (positional.empty()) {
    *error = "no DEVICE given";
    return false;
  }
  parsed.device = positional[0];
  // With a script the device is the one positional allowed; a plain command allows a second. The
  // first surplus argument therefore sits at index 1 or 2, which is how the message further down
  // picks it.
  bool scripted = !parsed.script.empty();
  // A transfer word counts in second place and without a script. Next to --script it is an
  // unexpected argument like any other.
  if (!scripted && positional.size() >= 2 && IsTransferWord(positional[1])) {
    // Four are the device, the word and two names.
    if (positional.size() != 4) {
      *error = std::string(positional[1]) + " takes two names: " +
               (positional[1] == "recv" ? "REMOTE LOCAL" : "LOCAL REMOTE");
      return false;
    }
    TransferRequest request;
    // The names go over in the order typed. Since recv puts the remote name first, ParseTransfer
    // needs the word to tell which is which.
    if (!ParseTransfer(positional[1], positional[2], positional[3], &request, error)) return false;
    parsed.transfer = std::move(request);
  } else if (positional.size() > 2 || (scripted && positional.size() > 1)) {
    *error = "unexpected argument '" + std::string(positional[scripted ? 1 : 2]) +
             "' (one command per call; quote a command that holds blanks)";
    return false;
  } else if (!scripted) {
    if (positional.size() < 2) {
      *error = "no command given (VERB[,FIELD...]) and no --script FILE";
      return false;
    }
    parsed.command = positional[1];
    // 126 bytes pass and 127 do not: with STX and checksum, 126 make the 128 the PC takes in one
    // read. FrameCommand does not check this itself.
    if (parsed.command.size() > kMaxBody) {
      *error = base::StrPrintf("a packet body holds at most %zu bytes, this one has %zu",
                               kMaxBody, parsed.command.size());
      return false;
    }
  }
  // A fault asked for where no file is sent would silently test nothing.
  bool sends =
      scripted || (parsed.transfer && parsed.transfer->verb != TransferRequest::Verb::kRecv);
  // A script counts as sending whatever its steps are, because main reads it after this function
  // has returned.
  if (!parsed.terminal.xmodem.faults.empty() && !sends) {
    *error = "--repeat-block, --corrupt-block, --cancel-after and --silent-after apply to send "
             "and dbin";
    return false;
  }
  *options = std::move(parsed);
  return true;
}

}  // namespace dockterm
