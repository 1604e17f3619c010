#pragma once
// Running call numbers, 1 to 99999 and round again, kept in DRCALLNO.DAT in the home
// directory so that they count on across runs and are shared by every instance started
// from that directory.

namespace protocol {

struct CallNumberTimings;

inline constexpr long kCallNumberMax = 99999;

// The number assigned to the current call, stream or modem connection; 0 when none.
long CurrentCallNumber();
void SetCurrentCallNumber(long number);

// Takes the next number from the file, stores its successor, makes it the current call
// number and shows it in the call box. Returns 0; the current number is 0 when the file
// could not be used.
int TakeCallNumber();
int TakeCallNumber(const CallNumberTimings& timings);

}  // namespace protocol
