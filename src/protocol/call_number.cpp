/*
 * Hands out call numbers from a 16-byte text record that several processes may share. An exclusive
 * flock is held from the read until the successor is written, so no two of them take the same
 * number. The number then goes into a process-wide atomic, which readers use without touching the
 * file; an unusable file or failed write leaves 0 there.
 */
#include "protocol/call_number.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "base/strprintf.h"
#include "base/unique_fd.h"
#include "config/log.h"
#include "config/startup.h"
#include "protocol/timings.h"
#include "ui/window.h"

namespace protocol {
namespace {

constexpr size_t kRecordSize = 16;

std::atomic<long> g_current_call{0};

// The leading decimal number of the record: blanks and a sign are accepted, reading stops
// at the first other character.
long LeadingNumber(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  long value = 0;
  // Once value reaches 100000000000 further digits are read but dropped, so it stays within twelve
  // digits and cannot overflow a 64-bit long.
  for (; *text >= '0' && *text <= '9'; ++text)
    if (value < 100000000000L) value = value * 10 + (*text - '0');
  return negative ? -value : value;
}

// Opens the file without sharing: another process holding it is waited for.
base::UniqueFd OpenExclusive(const std::string& path, const CallNumberTimings& t) {
  for (int attempt = 0; attempt < t.open_attempts; ++attempt) {
    base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!fd) return fd;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
    // Only a lock held elsewhere is worth waiting for; any other error ends the attempts at once.
    if (errno != EWOULDBLOCK) return base::UniqueFd();
    fd.reset();
    std::this_thread::sleep_for(t.retry_pause);
  }
  return base::UniqueFd();
}

}  // namespace

long CurrentCallNumber() { return g_current_call.load(); }
void SetCurrentCallNumber(long number) { g_current_call.store(number); }

int TakeCallNumber() { return TakeCallNumber(CallNumberTimings{}); }

int TakeCallNumber(const CallNumberTimings& timings) {
  std::string path = config::Startup().home + "DRCALLNO.DAT";
  base::UniqueFd fd = OpenExclusive(path, timings);
  if (!fd) {
    SetCurrentCallNumber(0);
    return 0;
  }
  char record[kRecordSize + 1] = {};
  ssize_t got = ::pread(fd.get(), record, kRecordSize, 0);
  // A new, empty file or a failed read gives 1, and 2 is stored; a record without digits gives 0.
  long number = got > 0 ? LeadingNumber(record) : 1;

  long next = number < kCallNumberMax ? number + 1 : 1;
  // The record is the number as text, NUL bytes up to 16 (the range keeps it short).
  char out[kRecordSize] = {};
  std::string text = std::to_string(next).substr(0, kRecordSize - 1);
  std::memcpy(out, text.data(), text.size());
  // All 16 bytes are written so that no old digits survive: after 99999, a lone "1" would
  // otherwise read back as 19999.
  ssize_t written = ::pwrite(fd.get(), out, kRecordSize, 0);
  if (written != static_cast<ssize_t>(kRecordSize)) {
    config::LogInfo("Error Writing Call No: [%ld] RC=%d",
                      CurrentCallNumber(), errno);
    number = 0;
  }
  // Closing drops the lock, so other instances need not wait for the logging and window update.
  fd.reset();

  SetCurrentCallNumber(number);
  if (config::Startup().debug_level.load() != 0)
    config::LogInfo("Call Number: [%ld]", number);
  if (ui::Window* w = ui::MainWindow())
    w->SetText(ui::kCallBox, base::StrPrintf("Last Call: %ld", number));
  return 0;
}

}  // namespace protocol
