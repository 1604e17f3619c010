#pragma once
// The simulator as the tests start it: short time-outs keep them fast; the first-byte one
// stays generous, since it covers the test's own reaction on a loaded machine.
#include <string>
#include <vector>

namespace testing_support {

inline const std::string kDockterm = DOCKTERM_BIN;

inline std::vector<std::string> Dockterm(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kDockterm, "--timeout", "5000", "--gap", "100"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace testing_support
