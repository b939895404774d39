// The macOS process-information calls answered from /proc.
#include <cerrno>
#include <csignal>

#include "platform/darwin_api.h"
#include "platform/linux/inspection_calls.h"

namespace kestrune::core::darwin {

int sysctl(const int*, unsigned, void*, std::size_t*, const void*, std::size_t) {
  errno = ENOSYS;
  return -1;
}

int proc_pidinfo(int pid, int flavor, std::uint64_t arg, void* buffer, int buffersize) {
  switch (flavor) {
    case PROC_PIDLISTFDS:
      return linux_impl::list_fds(pid, buffer, buffersize);
    case PROC_PIDLISTTHREADS:
      return linux_impl::list_threads(pid, buffer, buffersize);
    case PROC_PIDTHREADINFO:
      return linux_impl::thread_info(pid, arg, buffer, buffersize);
    default:
      errno = ENOSYS;
      return -1;
  }
}

int proc_pidfdinfo(int pid, int fd, int flavor, void* buffer, int buffersize) {
  return linux_impl::fd_info(pid, fd, flavor, buffer, buffersize);
}

int proc_pidpath(int, void*, std::uint32_t) {
  errno = ENOSYS;
  return -1;
}

int csops(int pid, unsigned ops, void* useraddr, std::size_t usersize) {
  return linux_impl::code_signing_status(pid, ops, useraddr, usersize);
}

int kill(int pid, int darwin_signal) {
  int native = 0;
  switch (darwin_signal) {
    case SIGTERM_: native = SIGTERM; break;
    case SIGKILL_: native = SIGKILL; break;
    case SIGSTOP_: native = SIGSTOP; break;
    case SIGCONT_: native = SIGCONT; break;
    default:
      errno = EINVAL;
      return -1;
  }
  return ::kill(pid, native);
}

int mach_timebase_info(mach_timebase_info_data_t* info) {
  info->numer = 1;
  info->denom = 1;
  return 0;
}

}  // namespace kestrune::core::darwin
