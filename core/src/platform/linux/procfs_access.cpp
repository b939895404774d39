/*
 * Builds paths under the procfs root and reads files and links, returning 0 or an errno value;
 * read_whole_file opens the file and hands the descriptor to read_to_end, which owns it from then
 * on.
 */
#include "platform/linux/procfs_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/darwin_api.h"

namespace kestrune::core::darwin::linux_impl {

std::string process_dir(int pid) {
  return procfs_root() + "/" + std::to_string(pid);
}

int read_whole_file(const std::string& path, std::string& out) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  return read_to_end(fd, out);
}

int read_to_end(int fd, std::string& out) {
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      // An interrupted read is retried; every other failure, and the end of the file, closes the
      // descriptor before returning.
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return 0;
}

int read_link_at(int dirfd, const char* name, std::string& out) {
  char buffer[4097];
  const ssize_t n = ::readlinkat(dirfd, name, buffer, sizeof buffer - 1);
  if (n < 0) return errno;
  out.assign(buffer, static_cast<std::size_t>(n));
  return 0;
}

int process_errno(int pid, int err) {
  // Refusal is checked before the pid, so a denied read for pid 0 still reports EACCES or EPERM.
  if (err == EACCES || err == EPERM) return err;
  if (err == ENOENT || err == ESRCH || err == ENOTDIR || pid <= 0) return ESRCH;
  return err;
}

}  // namespace kestrune::core::darwin::linux_impl
