#pragma once
// A line's record in the Prometheus text exposition format (version 0.0.4): "# HELP" and
// "# TYPE" before each family's samples, every name prefixed dockrun_, base units, _total
// on counters, and only bounded label values (the verbs of the command table, the transfer
// kinds, the directions, the line's own device).
#include <cstdint>
#include <string>
#include <string_view>

#include "metrics/line_record.h"

namespace metrics {

// What a line's file says besides its counters; fixed for the line's run.
struct LineLabels {
  std::string device;      // the line's port as the log names it
  std::string version;     // the program's
  int64_t process_start = 0;  // seconds since the epoch
};

std::string RenderText(const LineRecord& record, const LineLabels& labels);

// A label value with its backslashes, double quotes and line feeds escaped.
std::string EscapeLabel(std::string_view value);

}  // namespace metrics
