#include "process_sockets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>

#include "utf8.h"

namespace kestrune::nettop {

namespace {

// Where the record length and the name sit in a getdents64 record (after a 64-bit inode and
// offset).
constexpr std::size_t kDirentReclenOffset = 16;
constexpr std::size_t kDirentNameOffset = 19;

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

// A numeric field of stat (numbered from 1 as in proc(5)), read after the name's closing
// parenthesis.
template <typename T>
std::optional<T> stat_field(int pid_dir, int wanted) {
  auto stat = read_small_file(pid_dir, "stat");
  if (!stat) {
    return std::nullopt;
  }
  const auto close_paren = stat->rfind(')');
  if (close_paren == std::string::npos) {
    return std::nullopt;
  }
  // Fields after the name start with the state (field 3).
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
    if (field == wanted) {
      return parse_decimal<T>(token);
    }
    if (end == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

// The start time in clock ticks (field 22 of stat).
std::optional<std::uint64_t> start_ticks_of(int pid_dir) {
  return stat_field<std::uint64_t>(pid_dir, 22);
}

// The pid of the process's parent (field 4 of stat).
std::optional<std::int32_t> parent_of(int proc, std::int32_t pid) {
  char path[32];
  std::snprintf(path, sizeof(path), "%d", pid);
  const int pid_dir = ::openat(proc, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (pid_dir < 0) {
    return std::nullopt;
  }
  const auto parent = stat_field<std::int32_t>(pid_dir, 4);
  ::close(pid_dir);
  return parent;
}

// The last pid the kernel handed out (the last field of loadavg); empty when it cannot be read. It
// stays the same while no process or thread starts.
std::string newest_pid(int proc) {
  std::string loadavg = read_small_file(proc, "loadavg").value_or("");
  while (!loadavg.empty() && loadavg.back() == '\n') {
    loadavg.pop_back();
  }
  const auto space = loadavg.rfind(' ');
  return space == std::string::npos ? std::string() : loadavg.substr(space + 1);
}

// The process's command name as a row can carry it.
std::string name_of(int pid_dir) {
  std::string name = read_small_file(pid_dir, "comm").value_or("");
  while (!name.empty() && name.back() == '\n') {
    name.pop_back();
  }
  return row_name(name);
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
  return parse_decimal<std::uint64_t>(text.substr(prefix.size(), text.size() - prefix.size() - 1));
}

// Calls `visit` with the name of every entry of the open directory `dir_fd` (except dot entries),
// reading it with few system calls.
template <typename Visit>
void for_each_entry(int dir_fd, Visit visit) {
  alignas(8) char buffer[16384];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir_fd, buffer, sizeof(buffer));
    if (n <= 0) {
      return;
    }
    for (long offset = 0; offset < n;) {
      unsigned short length = 0;
      std::memcpy(&length, buffer + offset + kDirentReclenOffset, sizeof(length));
      const char* name = buffer + offset + kDirentNameOffset;
      if (name[0] != '.') {
        visit(name);
      }
      if (length == 0) {
        return;
      }
      offset += length;
    }
  }
}

// The pids listed in the open procfs directory.
std::vector<std::int32_t> list_pids(int proc) {
  std::vector<std::int32_t> pids;
  ::lseek(proc, 0, SEEK_SET);
  for_each_entry(proc, [&](const char* name) {
    if (const auto pid = parse_decimal<std::int32_t>(name); pid && *pid > 0) {
      pids.push_back(*pid);
    }
  });
  return pids;
}

bool has_traffic(const SocketBytes& bytes) {
  return bytes.received != 0 || bytes.acked != 0;
}

}  // namespace

std::string row_name(std::string_view raw) {
  std::string name;
  name.reserve(raw.size());
  while (!raw.empty()) {
    const std::size_t length = text::utf8_sequence_length(raw);
    const auto first = static_cast<unsigned char>(raw[0]);
    if (length == 0 || (length == 1 && (first < 0x20U || first == 0x7FU || first == ','))) {
      name += '_';
      raw.remove_prefix(1);
    } else {
      name.append(raw.substr(0, length));
      raw.remove_prefix(length);
    }
  }
  return name;
}

ProcessSocketTracker::ProcessSocketTracker(const std::string& proc_root)
    : proc_(::open(proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  struct stat own {};
  fd_folder_size_counts_ =
      proc_ >= 0 && ::fstatat(proc_, "self/fd", &own, 0) == 0 && own.st_size > 0;
}

ProcessSocketTracker::~ProcessSocketTracker() {
  for (const auto& [pid, fd_dir] : fd_dirs_) {
    ::close(fd_dir);
  }
  if (proc_ >= 0) {
    ::close(proc_);
  }
}

std::optional<std::uint32_t> ProcessSocketTracker::read_holders(
    std::int32_t pid, const std::unordered_map<std::uint64_t, SocketBytes>& tcp) {
  char path[32];
  std::snprintf(path, sizeof(path), "%d/fd", pid);
  const int fd_dir = ::openat(proc_, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_dir < 0) {
    return std::nullopt;
  }
  std::uint32_t descriptors = 0;
  for_each_entry(fd_dir, [&](const char* fd_name) {
    ++descriptors;
    const auto inode = socket_inode(fd_dir, fd_name);
    if (!inode) {
      return;
    }
    if (const auto fd = parse_decimal<int>(fd_name)) {
      // A socket the counters did not list (not TCP, or opened since they were read) is noted, so
      // the process need not be read again when it turns up with traffic.
      auto& holders = tcp.count(*inode) != 0 ? holders_[*inode] : other_sockets_[*inode];
      const Holder holder{pid, *fd};
      if (std::none_of(holders.begin(), holders.end(), [&](const Holder& known) {
            return known.pid == holder.pid && known.fd == holder.fd;
          })) {
        holders.push_back(holder);
      }
    }
  });
  ::close(fd_dir);
  return descriptors;
}

void ProcessSocketTracker::walk(const std::unordered_map<std::uint64_t, SocketBytes>& tcp) {
  newest_pid_ = newest_pid(proc_);
  const std::vector<std::int32_t> pids = list_pids(proc_);
  listed_pids_ = std::unordered_set<std::int32_t>(pids.begin(), pids.end());
  holders_.clear();
  other_sockets_.clear();
  unowned_.clear();
  lost_.clear();
  missed_.clear();
  count_grew_.clear();
  fd_counts_.clear();
  for (const std::int32_t pid : pids) {
    const auto descriptors = read_holders(pid, tcp);
    if (descriptors && fd_folder_size_counts_) {
      fd_counts_.emplace(pid, *descriptors);
    }
  }
  for (const auto& [inode, bytes] : tcp) {
    if (has_traffic(bytes) && holders_.count(inode) == 0) {
      unowned_.insert(inode);
    }
  }
  close_unused_fd_dirs();
  last_inodes_.clear();
  for (const auto& [inode, bytes] : tcp) last_inodes_.push_back(inode);
  std::sort(last_inodes_.begin(), last_inodes_.end());
  frames_since_walk_ = 0;
  ++full_walks_;
}

std::unordered_set<std::uint64_t> ProcessSocketTracker::unfound(
    const std::unordered_map<std::uint64_t, SocketBytes>& tcp) const {
  std::unordered_set<std::uint64_t> inodes;
  for (const auto& [inode, bytes] : tcp) {
    if (has_traffic(bytes) && holders_.count(inode) == 0 && unowned_.count(inode) == 0 &&
        lost_.count(inode) == 0) {
      inodes.insert(inode);
    }
  }
  return inodes;
}

void ProcessSocketTracker::read_and_count(
    std::int32_t pid, const std::unordered_map<std::uint64_t, SocketBytes>& tcp) {
  const auto descriptors = read_holders(pid, tcp);
  if (!fd_folder_size_counts_) return;
  if (descriptors) {
    fd_counts_[pid] = *descriptors;
    return;
  }
  // A folder that cannot be read (another user's process) is tried again once its count changes.
  char path[32];
  std::snprintf(path, sizeof(path), "%d/fd", pid);
  struct stat folder {};
  if (::fstatat(proc_, path, &folder, 0) == 0 && folder.st_size >= 0) {
    fd_counts_[pid] = static_cast<std::uint32_t>(folder.st_size);
  }
}

void ProcessSocketTracker::adopt_noted(const std::unordered_map<std::uint64_t, SocketBytes>& tcp) {
  for (const auto& [inode, bytes] : tcp) {
    const auto noted = other_sockets_.find(inode);
    if (noted == other_sockets_.end() || holders_.count(inode) != 0) continue;
    std::vector<Holder> holders = std::move(noted->second);
    other_sockets_.erase(noted);
    std::erase_if(holders, [&](const Holder& holder) { return !still_holds(holder, inode); });
    if (!holders.empty()) holders_[inode] = std::move(holders);
  }
}

bool ProcessSocketTracker::search(const std::unordered_map<std::uint64_t, SocketBytes>& tcp,
                                  const ListedNow& listed_now) {
  // Sockets found now are no longer unowned, so losing their holder again asks for a new search.
  const auto done = [&] {
    std::erase_if(unowned_, [&](std::uint64_t inode) { return holders_.count(inode) != 0; });
    close_unused_fd_dirs();
    return unfound(tcp).empty();
  };
  // A socket noted before it carried traffic is taken from the note, where its holder still has it.
  adopt_noted(tcp);
  if (done()) return true;

  // Processes that hold TCP sockets, or held one lately, open most new ones; they are read
  // whatever their count says, since a connection that replaces a closed one keeps the count.
  // They come first, soon after the counters were read, while a short connection is still open.
  for (const auto& [inode, holders] : holders_) {
    for (const Holder& holder : holders) recent_holders_[holder.pid] = frames_;
  }
  std::erase_if(recent_holders_, [&](const auto& entry) {
    return frames_ - entry.second > kFramesAHolderStaysRecent;
  });
  std::unordered_set<std::int32_t> read = std::move(count_grew_);
  count_grew_.clear();
  for (const auto& [pid, frame] : recent_holders_) read.insert(pid);
  for (const std::int32_t pid : read) read_and_count(pid, tcp);
  if (done()) return true;

  // A socket the kernel no longer lists was closed by its holder after the counters were read: no
  // process holds it any more, so none is read for it. Should it be listed at the next frame after
  // all, it is looked for again then.
  if (listed_now) {
    if (const auto listed = listed_now()) {
      for (const std::uint64_t inode : unfound(tcp)) {
        if (listed->count(inode) == 0) lost_.insert(inode);
      }
      if (done()) return true;
    }
  }
  if (!fd_folder_size_counts_) return false;

  // Then the processes that started since the last search.
  const std::vector<std::int32_t> pids = list_pids(proc_);
  for (const std::int32_t pid : pids) {
    if (fd_counts_.count(pid) == 0 && read.insert(pid).second) read_and_count(pid, tcp);
  }
  // Processes that ended are forgotten, so a pid taken again counts as new.
  std::unordered_set<std::int32_t> listed(pids.begin(), pids.end());
  std::erase_if(fd_counts_, [&](const auto& entry) { return listed.count(entry.first) == 0; });
  if (done()) return true;

  // Then those whose descriptor count changed since they were last read. A pid taken by a new
  // process with the same count, or a descriptor replaced by a socket, is missed here, and found
  // by the full walk that follows when its socket still carries traffic at the next frame.
  ++count_checks_;
  char path[32];
  for (const std::int32_t pid : pids) {
    if (read.count(pid) != 0) continue;
    std::snprintf(path, sizeof(path), "%d/fd", pid);
    struct stat folder {};
    if (::fstatat(proc_, path, &folder, 0) != 0 || folder.st_size < 0) {
      continue;  // ended, or not ours to read
    }
    const auto known = fd_counts_.find(pid);
    if (known == fd_counts_.end()) continue;
    const auto descriptors = static_cast<std::uint32_t>(folder.st_size);
    if (known->second != descriptors) {
      if (known->second < descriptors) count_grew_.insert(pid);
      read_and_count(pid, tcp);
    }
  }
  // A socket that a process opened after the counters were read was noted; it has no traffic yet.
  return done();
}

void ProcessSocketTracker::read_fork_relatives(
    const std::unordered_map<std::uint64_t, SocketBytes>& tcp) {
  if (holders_.empty()) return;  // nothing to inherit; processes started meanwhile count as new
  const std::string newest = newest_pid(proc_);
  if (!newest.empty() && newest == newest_pid_) return;  // no process started since the last look
  const std::vector<std::int32_t> pids = list_pids(proc_);
  std::vector<std::int32_t> started;
  for (const std::int32_t pid : pids) {
    if (listed_pids_.count(pid) == 0) started.push_back(pid);
  }
  newest_pid_ = newest;
  listed_pids_ = std::unordered_set<std::int32_t>(pids.begin(), pids.end());
  if (started.empty()) return;

  std::unordered_map<std::int32_t, std::int32_t> parents;
  for (const std::int32_t pid : started) {
    if (const auto parent = parent_of(proc_, pid)) parents.emplace(pid, *parent);
  }
  const auto holding = [this] {
    std::unordered_set<std::int32_t> holder_pids;
    for (const auto& [inode, holders] : holders_) {
      for (const Holder& holder : holders) holder_pids.insert(holder.pid);
    }
    return holder_pids;
  };
  std::unordered_set<std::int32_t> holds = holding();
  std::unordered_set<std::int32_t> read;
  // A child of a holder may hold what it inherited; a new holder's parent may still hold what it
  // forked with. Each process is read once; repeat while reading finds more (a child's child).
  for (bool found = true; found;) {
    found = false;
    for (const std::int32_t pid : started) {
      const auto parent = parents.find(pid);
      if (parent == parents.end()) continue;
      std::int32_t relative = 0;
      if (holds.count(parent->second) != 0 && holds.count(pid) == 0) {
        relative = pid;
      } else if (holds.count(pid) != 0 && holds.count(parent->second) == 0) {
        relative = parent->second;
      }
      if (relative <= 0 || !read.insert(relative).second) continue;
      read_and_count(relative, tcp);
      holds = holding();
      found = true;
    }
  }
}

int ProcessSocketTracker::fd_dir_of(std::int32_t pid) {
  if (const auto open = fd_dirs_.find(pid); open != fd_dirs_.end()) {
    return open->second;
  }
  if (fd_dirs_.size() >= kMaxOpenFdDirs) {
    return -1;
  }
  char path[32];
  std::snprintf(path, sizeof(path), "%d/fd", pid);
  const int fd_dir = ::openat(proc_, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_dir >= 0) {
    fd_dirs_.emplace(pid, fd_dir);
  }
  return fd_dir;
}

bool ProcessSocketTracker::still_holds(const Holder& holder, std::uint64_t inode) {
  // An open handle on the process's descriptor folder spares the path lookup; it refers to that
  // process only, so a reused pid fails here instead of being mistaken for the old process.
  char name[48];
  if (const int fd_dir = fd_dir_of(holder.pid); fd_dir >= 0) {
    std::snprintf(name, sizeof(name), "%d", holder.fd);
    return socket_inode(fd_dir, name) == inode;
  }
  std::snprintf(name, sizeof(name), "%d/fd/%d", holder.pid, holder.fd);
  return socket_inode(proc_, name) == inode;
}

void ProcessSocketTracker::close_unused_fd_dirs() {
  std::unordered_set<std::int32_t> in_use;
  for (const auto& [inode, holders] : holders_) {
    for (const Holder& holder : holders) {
      in_use.insert(holder.pid);
    }
  }
  for (auto it = fd_dirs_.begin(); it != fd_dirs_.end();) {
    if (in_use.count(it->first) == 0) {
      ::close(it->second);
      it = fd_dirs_.erase(it);
    } else {
      ++it;
    }
  }
}

bool ProcessSocketTracker::revalidate(const std::unordered_map<std::uint64_t, SocketBytes>& tcp) {
  lost_.clear();
  // The same sockets as at the last frame: none closed, so every known holder still has its
  // descriptor (one that moved to another number or process is found by the periodic full walk).
  std::vector<std::uint64_t> inodes;
  inodes.reserve(tcp.size());
  for (const auto& [inode, bytes] : tcp) inodes.push_back(inode);
  std::sort(inodes.begin(), inodes.end());
  const bool same_sockets = inodes == last_inodes_;
  last_inodes_ = std::move(inodes);
  for (auto it = holders_.begin(); !same_sockets && it != holders_.end();) {
    const auto found = tcp.find(it->first);
    if (found == tcp.end()) {
      for (const Holder& holder : it->second) recent_holders_[holder.pid] = frames_;
      it = holders_.erase(it);  // closed
      continue;
    }
    auto& holders = it->second;
    const std::uint64_t inode = it->first;
    std::erase_if(holders, [&](const Holder& holder) { return !still_holds(holder, inode); });
    if (holders.empty()) {
      // Most often closed after the counters were read; one that lives on is looked for as a
      // new socket at the next frame, so a closing socket never costs a walk.
      lost_.insert(inode);
      it = holders_.erase(it);
    } else {
      ++it;
    }
  }
  close_unused_fd_dirs();
  std::erase_if(unowned_, [&](std::uint64_t inode) { return tcp.count(inode) == 0; });
  return unfound(tcp).empty();  // else a socket with traffic is still to be looked for
}

std::vector<std::int32_t> ProcessSocketTracker::holders_of(std::uint64_t inode) const {
  std::vector<std::int32_t> pids;
  if (const auto found = holders_.find(inode); found != holders_.end()) {
    for (const Holder& holder : found->second) {
      if (std::find(pids.begin(), pids.end(), holder.pid) == pids.end()) pids.push_back(holder.pid);
    }
  }
  return pids;
}

bool ProcessSocketTracker::is_running(std::int32_t pid, std::uint64_t start_ticks) const {
  char path[32];
  std::snprintf(path, sizeof(path), "%d", pid);
  const int pid_dir = ::openat(proc_, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (pid_dir < 0) {
    return false;
  }
  const bool same = start_ticks_of(pid_dir) == start_ticks;
  ::close(pid_dir);
  return same;
}

std::vector<ProcessSockets> ProcessSocketTracker::collect(
    const std::unordered_map<std::uint64_t, SocketBytes>& tcp, const ByteLedger& ledger,
    const ListedNow& listed_now) {
  std::vector<ProcessSockets> result;
  if (proc_ < 0) {
    return result;
  }
  ++frames_;
  ++frames_since_walk_;
  bool full_walk = full_walks_ == 0 || frames_since_walk_ >= kFramesPerFullWalk;
  if (!full_walk) {
    std::unordered_set<std::uint64_t> missed;
    if (!revalidate(tcp) && !search(tcp, listed_now)) missed = unfound(tcp);
    // Missed at the last frame too, a socket lives on in a process that no search reads.
    const bool lives_on = std::any_of(missed.begin(), missed.end(), [&](std::uint64_t inode) {
      return missed_.count(inode) != 0;
    });
    missed_ = std::move(missed);
    full_walk = lives_on && frames_since_walk_ >= kFramesBetweenSearchWalks;
  }
  if (full_walk) {
    walk(tcp);
  } else {
    read_fork_relatives(tcp);
  }

  std::map<std::int32_t, ProcessSockets> processes;
  for (const auto& [inode, holders] : holders_) {
    const SocketBytes& bytes = tcp.at(inode);
    for (const Holder& holder : holders) {
      auto& sockets = processes[holder.pid].sockets;
      // A socket held twice by one process (duplicated descriptors) counts once.
      if (std::none_of(sockets.begin(), sockets.end(),
                       [&](const auto& socket) { return socket.first == inode; })) {
        sockets.emplace_back(inode, bytes);
      }
    }
  }
  for (const std::int32_t pid : ledger.tracked_pids()) {
    processes.try_emplace(pid);
  }

  char path[32];
  for (auto& [pid, process] : processes) {
    std::snprintf(path, sizeof(path), "%d", pid);
    const int pid_dir = ::openat(proc_, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (pid_dir < 0) {
      continue;  // ended
    }
    if (const auto ticks = start_ticks_of(pid_dir)) {
      process.pid = pid;
      process.start_ticks = *ticks;
      process.name = name_of(pid_dir);
      result.push_back(std::move(process));
    }
    ::close(pid_dir);
  }
  return result;
}

}  // namespace kestrune::nettop
