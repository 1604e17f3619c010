#pragma once
// A listening TCP socket on 127.0.0.1 at a port the kernel chose, for the scripted servers of
// the tests, a connection to one, and a free port of a chosen range.
#include "base/unique_fd.h"

namespace testing_support {

// Throws std::runtime_error when it cannot listen; *port gets the port. A receive_buffer
// other than 0 is set (SO_RCVBUF) before the socket listens, so every accepted connection
// has it from its first segment: a peer that never reads is then full after a few
// kilobytes, and the sender's wait for room comes soon.
base::UniqueFd ListenLoopback(int* port, int backlog = 4, int receive_buffer = 0);

// A connection to 127.0.0.1:port with TCP_NODELAY, as the program's own connects make
// them (no Nagle delay between a piece and its echo); an empty descriptor when the connect
// fails.
base::UniqueFd ConnectLoopback(int port);

// A port from first to first + count - 1 that nothing is bound to now, tried from where this
// process's number leads, so that test processes side by side start apart. For a test that
// must name its port (a fixed data port, a port of a given width); throws when none is free.
int FreePortIn(int first, int count);

}  // namespace testing_support
