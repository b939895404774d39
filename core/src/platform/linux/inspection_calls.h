// Answers of the descriptor and thread flavours of proc_pidinfo and of proc_pidfdinfo.
// proc_pidinfo and proc_pidfdinfo route these flavours here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrune::core::darwin::linux_impl {

// PROC_PIDLISTFDS: 8-byte proc_fdinfo records; returns bytes written or -1 with errno.
int list_fds(int pid, void* buffer, int buffersize);
// PROC_PIDLISTTHREADS: 8-byte thread handles; returns bytes written or -1 with errno.
int list_threads(int pid, void* buffer, int buffersize);
// PROC_PIDTHREADINFO for one thread handle; returns bytes written or -1 with errno.
int thread_info(int pid, std::uint64_t handle, void* buffer, int buffersize);
// PROC_PIDFDVNODEPATHINFO and PROC_PIDFDSOCKETINFO for one descriptor.
int fd_info(int pid, int fd, int flavor, void* buffer, int buffersize);
// CS_OPS_STATUS.
int code_signing_status(int pid, unsigned ops, void* useraddr, std::size_t usersize);

}  // namespace kestrune::core::darwin::linux_impl
