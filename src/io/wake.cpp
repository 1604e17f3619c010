#include "io/wake.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace io {

WakeSource::WakeSource() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void WakeSource::Fire() {
  fired_ = true;
  const uint64_t one = 1;
  if (fd_) (void)!::write(fd_.get(), &one, sizeof one);
}

Wake WakeSource::wake() const {
  // The counter is never read back: once fired, the descriptor stays readable, which is
  // what every later wait should see.
  return {fd_.get(), [this] { return fired_.load(); }};
}

}  // namespace io
