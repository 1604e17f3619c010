#pragma once
// The bounds a session puts on its connections for the length of one step: the overall bound
// of an exchange and the rate floor of a transfer, taken off again when the step ends.
#include "base/deadline.h"
#include "io/socket_transport.h"

namespace ipserver::detail {

// A request and its reply (or a reply read alone) must complete within total_ms. An exchange
// already under way keeps its own bound: the reply read inside it adds none.
class ExchangeBound {
 public:
  ExchangeBound(io::SocketTransport* conn, int total_ms)
      : conn_(conn && conn->bound().never() ? conn : nullptr) {
    if (conn_) conn_->SetBound(base::Deadline::InOrNever(total_ms));
  }
  ~ExchangeBound() {
    if (conn_) conn_->SetBound(base::Deadline::Never());
  }
  ExchangeBound(const ExchangeBound&) = delete;
  ExchangeBound& operator=(const ExchangeBound&) = delete;

 private:
  io::SocketTransport* conn_;
};

// A transfer that moves fewer than min_bytes within any window_ms fails.
class TransferFloor {
 public:
  TransferFloor(io::SocketTransport* conn, int min_bytes, int window_ms) : conn_(conn) {
    if (conn_) conn_->SetRateFloor({min_bytes, window_ms});
  }
  ~TransferFloor() {
    if (conn_) conn_->SetRateFloor({});
  }
  TransferFloor(const TransferFloor&) = delete;
  TransferFloor& operator=(const TransferFloor&) = delete;

 private:
  io::SocketTransport* conn_;
};

}  // namespace ipserver::detail
