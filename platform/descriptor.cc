/*
 * Closes the owned descriptor through the syscall table and marks it none, so repeated calls do
 * nothing.
 */
#include "platform/descriptor.h"

#include "platform/syscalls.h"

namespace korvel::platform {

void Descriptor::Close() noexcept {
  if (fd_ < 0) return;
  sys::Close(fd_);
  fd_ = -1;
}

}  // namespace korvel::platform
