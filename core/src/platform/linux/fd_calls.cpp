#include "platform/linux/fd_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/darwin_api.h"
#include "platform/linux/inspection_calls.h"
#include "platform/linux/procfs.h"

namespace kestrune::core::darwin::linux_impl {
namespace {

// Parses a descriptor directory entry name; false for ".", ".." and anything not a number.
bool parse_fd_name(const char* name, int& fd) {
  return parse_whole_number(name, fd) && fd >= 0;
}

}  // namespace

std::uint32_t fd_kind_of_target(std::string_view target) {
  if (target.starts_with("socket:[")) return PROX_FDTYPE_SOCKET;
  if (target.starts_with("pipe:[")) return PROX_FDTYPE_PIPE;
  if (target == "anon_inode:[eventpoll]") return PROX_FDTYPE_KQUEUE;
  if (target.starts_with("/dev/shm/") || target.starts_with("/memfd:")) return PROX_FDTYPE_PSHM;
  if (target.starts_with("/")) return PROX_FDTYPE_VNODE;
  return FDTYPE_OTHER;
}

namespace {

// Lists the descriptor directory at `relative` into `records`; 0 or the errno for the caller.
int list_fd_dir(const RootHandle& root, const char* relative, std::vector<proc_fdinfo>& records) {
  records.clear();
  const DirHandle dir = open_dir_below(root, relative);
  if (dir == nullptr) {
    return errno;
  }
  const int dfd = ::dirfd(dir.get());
  std::string target;
  int read_error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      read_error = errno;
      break;
    }
    int fd = 0;
    if (!parse_fd_name(entry->d_name, fd)) continue;
    const int link_error = read_link_at(dfd, entry->d_name, target);
    // A descriptor closed between the listing and the link read is simply gone.
    if (link_error == ENOENT) continue;
    // Links the system refuses to show make the table unreadable, not empty.
    if (link_error == EACCES || link_error == EPERM) {
      return link_error;
    }
    records.push_back(proc_fdinfo{fd, link_error == 0 ? fd_kind_of_target(target) : FDTYPE_OTHER});
  }
  if (read_error != 0 && records.empty()) {
    return process_errno(read_error);
  }
  return 0;
}

}  // namespace

int list_fds(int pid, void* buffer, int buffersize) {
  if (pid <= 0) {
    errno = ESRCH;
    return -1;
  }
  const auto root = root_handle();
  std::vector<proc_fdinfo> records;
  const PidPath dir_path = pid_path(pid, "fd");
  int error = list_fd_dir(*root, dir_path.text, records);
  // A process whose main thread left lists no descriptor there: a live thread lists them.
  if (error == 0 && records.empty()) {
    if (const int thread = stand_in_thread(*root, pid); thread != 0) {
      const PidPath through_thread = process_file_path(pid, thread, "fd");
      error = list_fd_dir(*root, through_thread.text, records);
    }
  }
  if (error != 0) {
    errno = error;
    return -1;
  }
  std::sort(records.begin(), records.end(),
            [](const proc_fdinfo& a, const proc_fdinfo& b) { return a.proc_fd < b.proc_fd; });
  // An empty table is an answer of 0 bytes with errno cleared.
  errno = 0;
  return copy_whole_records(records, buffer, buffersize);
}

int read_descriptor_link(int pid, int fd, std::string& link, std::string& target) {
  const auto root = root_handle();
  const std::string leaf = "fd/" + std::to_string(fd);
  const auto read_through = [&](int thread) {
    const PidPath relative = process_file_path(pid, thread, leaf);
    link = root->path + "/" + relative.text;
    return root->fd < 0 ? ENOENT : read_link_at(root->fd, relative.text, target);
  };
  int err = read_through(0);
  // A process whose main thread left shows its descriptors through a live thread.
  if (err == ENOENT) {
    if (const int thread = stand_in_thread(*root, pid); thread != 0) err = read_through(thread);
  }
  if (err == 0) return 0;
  const int mapped = process_errno(err);
  // The process is there but the descriptor is not.
  return (mapped == ESRCH && process_exists(*root, pid)) ? EBADF : mapped;
}

int vnode_path_info(int pid, int fd, void* buffer, int buffersize) {
  if (buffersize < 0 || static_cast<std::size_t>(buffersize) <= VNODE_INFO_PATH_OFFSET) {
    errno = ENOMEM;
    return -1;
  }
  std::string link;
  std::string target;
  if (const int err = read_descriptor_link(pid, fd, link, target); err != 0) {
    errno = err;
    return -1;
  }
  if (fd_kind_of_target(target) != PROX_FDTYPE_VNODE) {
    errno = EBADF;
    return -1;
  }
  const std::size_t size = static_cast<std::size_t>(buffersize);
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::memset(bytes, 0, VNODE_INFO_PATH_OFFSET);
  const std::size_t room = size - VNODE_INFO_PATH_OFFSET - 1;
  const std::size_t length = std::min(room, target.size());
  std::memcpy(bytes + VNODE_INFO_PATH_OFFSET, target.data(), length);
  bytes[VNODE_INFO_PATH_OFFSET + length] = 0;
  return static_cast<int>(VNODE_INFO_PATH_OFFSET + length + 1);
}

}  // namespace kestrune::core::darwin::linux_impl
