// The descriptor, socket, thread and code-signing answers of the process-information calls.
#include "platform/linux/inspection_calls.h"

#include <cerrno>
#include <cstddef>

#include "platform/darwin_api.h"
#include "platform/linux/fd_calls.h"
#include "platform/linux/procfs.h"
#include "platform/linux/socket_calls.h"

namespace kestrune::core::darwin::linux_impl {

int fd_info(int pid, int fd, int flavor, void* buffer, int buffersize) {
  if (pid <= 0) {
    errno = ESRCH;
    return -1;
  }
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  switch (flavor) {
    case PROC_PIDFDVNODEPATHINFO:
      return vnode_path_info(pid, fd, buffer, buffersize);
    case PROC_PIDFDSOCKETINFO:
      return socket_info(pid, fd, buffer, buffersize);
    default:
      errno = EINVAL;
      return -1;
  }
}

int code_signing_status(int pid, unsigned, void*, std::size_t) {
  // Linux has no code signing; a missing process still reads as missing.
  errno = process_exists(*root_handle(), pid) ? ENOTSUP : ESRCH;
  return -1;
}

}  // namespace kestrune::core::darwin::linux_impl
