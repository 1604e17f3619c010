#pragma once
// The socket under a TLS connection, as OpenSSL's BIO: reads and writes that never wait (the
// TLS transport waits in its own poll) and sends that never raise SIGPIPE (MSG_NOSIGNAL),
// which OpenSSL's own socket BIO does not give.
struct bio_st;

namespace io {

// A BIO on fd (which stays the caller's: the BIO never closes it); nullptr when OpenSSL has
// no memory for it.
bio_st* NewSocketBio(int fd);

}  // namespace io
