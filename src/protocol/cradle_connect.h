#pragma once
// The connect of a network cradle's port, handed to the serial layer in a line's options: the
// serial layer knows the device forms, the socket layer the connect, and both sit on the same
// floor, so the line's owner joins them.
#include "serial/comm.h"

namespace protocol {

// A connector bounded by timeout_ms and ended by the wake it is given.
serial::NetConnector CradleConnector(int timeout_ms);

// options with the connector of a network cradle set.
serial::LineOptions WithCradleConnector(serial::LineOptions options);

}  // namespace protocol
