/*
 * Runs a Python script on a metrics file and sorts the lines it prints into types, samples and an
 * error.
 */
#include "support/metrics_reader.h"

#include <sstream>

#include "support/process.h"

namespace testing_support {

ParsedMetrics ReadMetrics(const std::string& path) {
  ParsedMetrics parsed;
  Child reader({"/usr/bin/python3", std::string(DOCKRUN_SOURCE_DIR) +
                                        "/tests/support/read_metrics.py", path});
  const int status = reader.Wait(std::chrono::seconds(30));
  std::istringstream lines(reader.output());
  std::string line;
  while (std::getline(lines, line)) {
    // The prefixes are tested before the blank, since a TYPE line holds blanks too and std::stod
    // would throw on its last word.
    if (line.rfind("INVALID ", 0) == 0) {
      parsed.error = line.substr(8);
    } else if (line.rfind("TYPE ", 0) == 0) {
      std::istringstream words(line.substr(5));
      std::string name, type;
      words >> name >> type;
      parsed.types[name] = type;
    } else if (size_t blank = line.rfind(' '); blank != std::string::npos) {
      // Split at the last blank, because label values may hold blanks: a{b="c d"} 3 gives key
      // a{b="c d"} and value 3.
      parsed.samples[line.substr(0, blank)] = std::stod(line.substr(blank + 1));
    }
  }
  parsed.valid = status == 0;
  if (!parsed.valid && parsed.error.empty())
    parsed.error = "reader exit " + std::to_string(status) + ": " + reader.output();
  return parsed;
}

}  // namespace testing_support
