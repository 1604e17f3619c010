#pragma once
// A listening TCP socket on 127.0.0.1 at a port the kernel chose, for the scripted servers of
// the tests.
#include "base/unique_fd.h"

namespace testing_support {

// Throws std::runtime_error when it cannot listen; *port gets the port.
base::UniqueFd ListenLoopback(int* port, int backlog = 4);

}  // namespace testing_support
