#pragma once
// A line's metrics file read back by the Prometheus client's parser (Debian's
// python3-prometheus-client), so that the tests check the file as a collector reads it.
#include <map>
#include <string>

namespace testing_support {

struct ParsedMetrics {
  bool valid = false;
  std::string error;                      // the parser's complaint when not valid
  std::map<std::string, std::string> types;  // family name -> "counter", "gauge", ...
  // "name{label=\"v\",...}" (labels sorted, "{}" without any) -> value
  std::map<std::string, double> samples;
  // The value of a sample, or -1 when the file has none of that name.
  double Value(const std::string& sample) const {
    auto it = samples.find(sample);
    return it == samples.end() ? -1 : it->second;
  }
};

ParsedMetrics ReadMetrics(const std::string& path);

}  // namespace testing_support
