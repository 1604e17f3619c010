#pragma once
// The real program against the project's own terminal simulator: dockterm opens a device by
// name, so the line is two pseudo-terminals linked by socat, one end for the program, the
// other for dockterm.
#include <memory>
#include <string>
#include <vector>

#include "line_fixture.h"

namespace testing_support {

class DocktermLine : public LineTest {
 protected:
  void SetUp() override;
  // Runs dockterm on the terminal's end (options first, as dockterm wants them before the
  // device): its exit status, and its output in *out.
  int Dockterm(std::vector<std::string> args, std::string* out = nullptr);

  std::string terminal_;
  std::unique_ptr<Child> link_;
};

}  // namespace testing_support
