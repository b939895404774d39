// Placeholder answers until the inspection calls are built: every call fails with ENOSYS.
#include "platform/linux/inspection_calls.h"

#include <cerrno>
#include <cstddef>

namespace kestrune::core::darwin::linux_impl {

int list_fds(int, void*, int) { errno = ENOSYS; return -1; }
int list_threads(int, void*, int) { errno = ENOSYS; return -1; }
int thread_info(int, std::uint64_t, void*, int) { errno = ENOSYS; return -1; }
int fd_info(int, int, int, void*, int) { errno = ENOSYS; return -1; }
int code_signing_status(int, unsigned, void*, std::size_t) { errno = ENOSYS; return -1; }

}  // namespace kestrune::core::darwin::linux_impl
