// Descriptor listing and vnode paths over /proc/PID/fd.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune::core::darwin::linux_impl {

// The descriptor kind of a /proc/PID/fd link target: vnode for paths, socket, pipe, kqueue for
// epoll, pshm for POSIX shared memory, and a kind outside the named ones for anything else.
std::uint32_t fd_kind_of_target(std::string_view target);

// The kind number given to descriptors that have no macOS counterpart (event fds, timers, ...).
inline constexpr std::uint32_t FDTYPE_OTHER = 0;

// Reads where descriptor `fd` of a process points: the link's path (the procfs root's path
// joined with the link's place below it) into `link`, its target into `target`. Returns 0 or the
// errno of the failure, EBADF when the process is there but the descriptor is not.
int read_descriptor_link(int pid, int fd, std::string& link, std::string& target);

// PROC_PIDFDVNODEPATHINFO: the descriptor's path at VNODE_INFO_PATH_OFFSET.
int vnode_path_info(int pid, int fd, void* buffer, int buffersize);

}  // namespace kestrune::core::darwin::linux_impl
