#include "process_sockets.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>

namespace kestrune::nettop {

namespace {

// Parses a whole decimal text; nothing when it is not one.
template <typename T>
std::optional<T> parse_decimal(std::string_view text) {
  T value{};
  const char* end = text.data() + text.size();
  auto [ptr, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || ptr != end || text.empty()) {
    return std::nullopt;
  }
  return value;
}

// Reads a small file relative to a directory descriptor; nothing when it cannot be read.
std::optional<std::string> read_small_file(int dir_fd, const char* name) {
  int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  std::string content;
  char buffer[1024];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) {
      break;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

// The start time in clock ticks (field 22 of stat), read after the name's closing parenthesis.
std::optional<std::uint64_t> start_ticks_of(int pid_dir) {
  auto stat = read_small_file(pid_dir, "stat");
  if (!stat) {
    return std::nullopt;
  }
  const auto close_paren = stat->rfind(')');
  if (close_paren == std::string::npos) {
    return std::nullopt;
  }
  // Fields after the name start with the state (field 3); the start time is field 22.
  std::string_view rest(*stat);
  rest.remove_prefix(close_paren + 1);
  int field = 2;
  while (!rest.empty()) {
    while (!rest.empty() && rest.front() == ' ') {
      rest.remove_prefix(1);
    }
    const auto end = rest.find(' ');
    std::string_view token = rest.substr(0, end);
    ++field;
    if (field == 22) {
      return parse_decimal<std::uint64_t>(token);
    }
    if (end == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

// The command name, with the characters that would break a comma-separated row replaced.
std::string name_of(int pid_dir) {
  std::string name = read_small_file(pid_dir, "comm").value_or("");
  while (!name.empty() && name.back() == '\n') {
    name.pop_back();
  }
  for (char& c : name) {
    if (c == ',' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      c = '_';
    }
  }
  return name;
}

// The inode of a "socket:[N]" descriptor link; nothing for any other descriptor.
std::optional<std::uint64_t> socket_inode(int fd_dir, const char* fd_name) {
  char link[64];
  const ssize_t length = ::readlinkat(fd_dir, fd_name, link, sizeof(link));
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof(link)) {
    return std::nullopt;
  }
  std::string_view text(link, static_cast<std::size_t>(length));
  constexpr std::string_view prefix = "socket:[";
  if (text.size() <= prefix.size() + 1 || text.substr(0, prefix.size()) != prefix ||
      text.back() != ']') {
    return std::nullopt;
  }
  return parse_decimal<std::uint64_t>(
      text.substr(prefix.size(), text.size() - prefix.size() - 1));
}

}  // namespace

std::vector<ProcessSockets> collect_process_sockets(
    const std::unordered_map<std::uint64_t, SocketBytes>& tcp, const ByteLedger& ledger,
    const std::string& proc_root) {
  std::vector<ProcessSockets> result;
  DIR* proc = ::opendir(proc_root.c_str());
  if (proc == nullptr) {
    return result;
  }
  while (dirent* entry = ::readdir(proc)) {
    const auto pid = parse_decimal<std::int32_t>(entry->d_name);
    if (!pid || *pid <= 0) {
      continue;
    }
    const int pid_dir = ::openat(::dirfd(proc), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (pid_dir < 0) {
      continue;
    }
    ProcessSockets process;
    process.pid = *pid;
    if (!tcp.empty()) {
      const int fd_dir = ::openat(pid_dir, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd_dir >= 0) {
        if (DIR* fds = ::fdopendir(fd_dir)) {
          while (dirent* fd_entry = ::readdir(fds)) {
            if (fd_entry->d_name[0] == '.') {
              continue;
            }
            const auto inode = socket_inode(fd_dir, fd_entry->d_name);
            if (!inode) {
              continue;
            }
            const auto found = tcp.find(*inode);
            if (found != tcp.end()) {
              process.sockets.emplace_back(*inode, found->second);
            }
          }
          ::closedir(fds);  // also closes fd_dir
        } else {
          ::close(fd_dir);
        }
      }
    }
    if (!process.sockets.empty() || ledger.tracks(process.pid)) {
      if (const auto ticks = start_ticks_of(pid_dir)) {
        process.start_ticks = *ticks;
        process.name = name_of(pid_dir);
        result.push_back(std::move(process));
      }
    }
    ::close(pid_dir);
  }
  ::closedir(proc);
  return result;
}

}  // namespace kestrune::nettop
