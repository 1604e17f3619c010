#include "io/tls_bio.h"

#include <openssl/bio.h>
#include <sys/socket.h>

#include <cerrno>

namespace io {
namespace {

// What a BIO knows of its socket: the descriptor, and whether the peer has ended the stream
// (OpenSSL asks, to tell an end without the close alert from a failure).
struct SocketEnd {
  int fd;
  bool eof = false;
};

bool Retry(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

int Write(BIO* bio, const char* data, int len) {
  auto* end = static_cast<SocketEnd*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  const ssize_t n = ::send(end->fd, data, static_cast<size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0 && Retry(errno)) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

int Read(BIO* bio, char* buf, int len) {
  auto* end = static_cast<SocketEnd*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  const ssize_t n = ::recv(end->fd, buf, static_cast<size_t>(len), MSG_DONTWAIT);
  if (n == 0 && len > 0) end->eof = true;
  if (n < 0 && Retry(errno)) BIO_set_retry_read(bio);
  return static_cast<int>(n);
}

long Control(BIO* bio, int cmd, long, void*) {
  auto* end = static_cast<SocketEnd*>(BIO_get_data(bio));
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:
      return end != nullptr && end->eof ? 1 : 0;
    default:
      return 0;
  }
}

int Destroy(BIO* bio) {
  delete static_cast<SocketEnd*>(BIO_get_data(bio));
  BIO_set_data(bio, nullptr);
  return 1;
}

// One method table for the process, made on first use (a function-local static: made once,
// also when threads start connections at the same time).
BIO_METHOD* Method() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "dockrun socket");
    if (m == nullptr) return m;
    BIO_meth_set_write(m, Write);
    BIO_meth_set_read(m, Read);
    BIO_meth_set_ctrl(m, Control);
    BIO_meth_set_destroy(m, Destroy);
    return m;
  }();
  return method;
}

}  // namespace

bio_st* NewSocketBio(int fd) {
  BIO_METHOD* method = Method();
  if (method == nullptr) return nullptr;
  BIO* bio = BIO_new(method);
  if (bio == nullptr) return nullptr;
  BIO_set_data(bio, new SocketEnd{fd});
  BIO_set_init(bio, 1);
  return bio;
}

}  // namespace io
