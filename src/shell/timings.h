#pragma once
// The line's fixed times can be shrunk from outside, for tests and diagnostics: the
// environment variable DOCKRUN_TIMINGS holds "name=value" entries separated by commas, each
// value in milliseconds (or a count, for the names that end in "s"). A service runs with the
// defaults.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "burst/burst.h"
#include "protocol/timings.h"

namespace shell {

inline constexpr const char* kTimingsVariable = "DOCKRUN_TIMINGS";

// The times of both workers, and the headless answer to "Restart Communications?".
struct Timings {
  protocol::LineTimings line;
  burst::BurstTimings burst;
  std::chrono::milliseconds restart_answer{5000};
};

// Applies the entries of text to timings; returns the entries it could not use (an unknown
// name, a value that is no whole number of zero or more).
[[nodiscard]] std::vector<std::string> ApplyTimings(std::string_view text, Timings& timings);

// The times as DOCKRUN_TIMINGS sets them (the defaults without it); refused gets the entries
// that were not used.
Timings TimingsFromEnvironment(std::vector<std::string>* refused = nullptr);

}  // namespace shell
