#include "platform/linux/held_files.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

namespace kestrune::core::darwin::linux_impl {
namespace {

// The kernel's answer to PIDFD_GET_INFO (Linux 6.13 and later), its first published size.
struct PidfdInfo {
  std::uint64_t mask;
  std::uint64_t cgroupid;
  std::uint32_t pid;
  std::uint32_t tgid;
  std::uint32_t ppid;
  std::uint32_t ruid;
  std::uint32_t rgid;
  std::uint32_t euid;
  std::uint32_t egid;
  std::uint32_t suid;
  std::uint32_t sgid;
  std::uint32_t fsuid;
  std::uint32_t fsgid;
  std::uint32_t spare0;
};
static_assert(sizeof(PidfdInfo) == 64);
constexpr std::uint64_t kPidfdInfoCreds = 1u << 1;
constexpr unsigned long kPidfdGetInfo = _IOWR(0xFF, 11, PidfdInfo);

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

// Descriptors kept free for everything else the process opens (sockets, inspections, the
// network tool's pipes, Qt): at least this many, and a sixteenth of the limit (what the window
// opens besides stays within a few hundred).
constexpr rlim_t kReservedDescriptors = 1024;
// Raise the soft limit at most this far; a larger table is read without held files.
constexpr rlim_t kWantedSoftLimit = 65536;

// The files held for one process. The stat file saves the most (an open and a close of a path
// below the root at every poll), the pidfd less (its own open and close: a process without one
// gets a pidfd for the length of its read), the fd directory least (a stat of a path), so the
// budget goes to them in that order.
struct HeldProcess {
  int stat_fd = -1;
  int pidfd = -1;
  bool pidfd_tried = false;
  // The process's fd directory, opened as a path: its size is the number of open descriptors,
  // counted afresh at every fstat (-1 where the size does not count them, or while the budget
  // has no room left for it).
  int fd_dir = -1;
  bool fd_dir_tried = false;
  std::uint64_t starttime = 0;
};

struct HeldEntry {
  int pid = 0;
  HeldProcess files;
};

struct HeldFiles {
  std::mutex mutex;
  std::uint64_t root_generation = 0;
  // Ascending by pid, as the table lists them, so a read walks them beside the listing.
  std::vector<HeldEntry> processes;
  // The list the next read builds; its room is kept from read to read.
  std::vector<HeldEntry> next;
  std::size_t descriptors = 0;
  std::size_t budget = 0;
  // Held pidfds and fd directories, and how many the budget leaves room for once every listed
  // process can have its stat file (and, for the fd directories, its pidfd).
  std::size_t pidfds = 0;
  std::size_t pidfd_room = 0;
  std::size_t fd_dirs = 0;
  std::size_t fd_dir_room = 0;
  // -1 unknown, 0 the kernel has no pidfd info query, 1 it has.
  int pidfd_info = -1;
};

HeldFiles& held_files() {
  static auto* files = new HeldFiles;
  return *files;
}

// The budget under the current open-file limit; the first call raises the soft limit toward the
// hard one (later calls leave a limit someone lowered alone and shrink the budget with it).
std::size_t compute_budget() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  static bool raised_once = false;
  const rlim_t wanted = std::min(limit.rlim_max, kWantedSoftLimit);
  if (!std::exchange(raised_once, true) && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  const rlim_t soft = limit.rlim_cur == RLIM_INFINITY ? kWantedSoftLimit : limit.rlim_cur;
  const rlim_t reserved = std::max(kReservedDescriptors, soft / 16);
  if (soft <= reserved) return 0;
  return static_cast<std::size_t>(soft - reserved);
}

void close_pidfd(HeldFiles& files, HeldProcess& process) {
  if (process.pidfd >= 0) {
    ::close(process.pidfd);
    --files.descriptors;
    --files.pidfds;
  }
  process.pidfd = -1;
  process.pidfd_tried = false;
}

void close_fd_dir(HeldFiles& files, HeldProcess& process) {
  if (process.fd_dir >= 0) {
    ::close(process.fd_dir);
    --files.descriptors;
    --files.fd_dirs;
  }
  process.fd_dir = -1;
  process.fd_dir_tried = false;
}

void close_process(HeldFiles& files, HeldProcess& process) {
  if (process.stat_fd >= 0) {
    ::close(process.stat_fd);
    --files.descriptors;
  }
  close_pidfd(files, process);
  close_fd_dir(files, process);
  process = HeldProcess{};
}

void close_all(HeldFiles& files) {
  for (HeldEntry& entry : files.processes) close_process(files, entry.files);
  files.processes.clear();
}

// Reads a stat file from the start of an open descriptor with one read; 0 or the errno value.
int pread_stat(int fd, StatRecord& out) {
  constexpr std::size_t kLargestRead = 2048;
  char buffer[kLargestRead + kStatParseRoom];
  ssize_t got;
  do {
    got = ::pread(fd, buffer, kLargestRead, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return process_errno(errno);
  if (got == 0 || !parse_stat_in_buffer(buffer, static_cast<std::size_t>(got), out)) {
    return EIO;
  }
  return 0;
}

// A new pidfd for `pid` (close-on-exec), or -1 with errno set; notes a kernel without pidfds.
int open_pidfd(HeldFiles& files, int pid) {
  if (files.pidfd_info == 0) {
    errno = ENOSYS;
    return -1;
  }
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0 && errno == ENOSYS) files.pidfd_info = 0;
  return fd < 0 ? -1 : static_cast<int>(fd);
}

// Fills the credentials of `out` from a pidfd; false when the query fails.
bool read_credentials(HeldFiles& files, int pidfd, StatRecord& out) {
  if (pidfd < 0 || files.pidfd_info == 0) return false;
  PidfdInfo info{};
  info.mask = kPidfdInfoCreds;
  if (::ioctl(pidfd, kPidfdGetInfo, &info) != 0) {
    if (errno == ENOTTY || errno == EINVAL || errno == EOPNOTSUPP) files.pidfd_info = 0;
    return false;
  }
  if ((info.mask & kPidfdInfoCreds) == 0) return false;
  files.pidfd_info = 1;
  out.has_credentials = true;
  out.uids[0] = info.ruid;
  out.uids[1] = info.euid;
  out.uids[2] = info.suid;
  out.gids[0] = info.rgid;
  out.gids[1] = info.egid;
  out.gids[2] = info.sgid;
  return true;
}

// Fills the open-descriptor count of `out` from a held fd directory. The directory belongs to the
// process it was opened for: once that process ended, fstat fails (ENOENT) and the count is left
// to the caller, as it is for a process whose main thread left (its directory counts none).
void read_open_files(int fd_dir, StatRecord& out) {
  if (fd_dir < 0 || out.live_thread != 0) return;
  struct stat st {};
  if (::fstat(fd_dir, &st) != 0 || st.st_size < 0) return;
  out.has_open_files = true;
  out.open_files = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), UINT32_MAX));
}

// Opens the pidfd of a held process once, within its share of the budget. Called before the
// process's stat file is read: a read that succeeds afterwards proves the pidfd names the same
// process (a pid names one process at a time).
void open_held_pidfd(HeldFiles& files, int pid, HeldProcess& process) {
  if (process.pidfd_tried || files.pidfd_info == 0 || files.pidfds >= files.pidfd_room ||
      files.descriptors + 1 > files.budget) {
    return;
  }
  process.pidfd_tried = true;
  process.pidfd = open_pidfd(files, pid);
  if (process.pidfd >= 0) {
    ++files.descriptors;
    ++files.pidfds;
  }
}

// Opens the fd directory of a held process once, within its share of the budget.
void open_fd_dir(HeldFiles& files, const RootHandle& root, int pid, HeldProcess& process) {
  if (process.fd_dir_tried || files.fd_dirs >= files.fd_dir_room ||
      files.descriptors + 1 > files.budget) {
    return;
  }
  process.fd_dir_tried = true;
  // A path descriptor: fstat needs no right to list the directory, as stat on its path does not.
  const PidPath path = pid_path(pid, "fd");
  process.fd_dir = open_below(root, path.text, O_PATH | O_DIRECTORY);
  if (process.fd_dir >= 0) {
    ++files.descriptors;
    ++files.fd_dirs;
  }
}

// A pidfd for the length of one read, for a process that holds none; opened before the read of
// its stat file, so a read that succeeds afterwards proves it names the process read.
class ReadPidfd {
 public:
  ReadPidfd(HeldFiles& files, int pid, const HeldProcess* held)
      : held_fd_(held != nullptr ? held->pidfd : -1) {
    if (held_fd_ < 0) {
      fd_ = open_pidfd(files, pid);
      if (fd_ < 0) open_error_ = errno;
    }
  }
  ~ReadPidfd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadPidfd(const ReadPidfd&) = delete;
  ReadPidfd& operator=(const ReadPidfd&) = delete;

  int fd() const { return held_fd_ >= 0 ? held_fd_ : fd_; }
  // Whether no process holds the pid: gone, or a thread holds it, whose id procfs answers for as
  // for a process, while a pidfd opens only for a process (a thread is refused with EINVAL, or
  // ENOENT by newer kernels). A thread takes the pid of a listed process that ended when the pid
  // counter was set back, or when it wrapped between two reads.
  bool names_no_process() const {
    return open_error_ == ESRCH || open_error_ == ENOENT || open_error_ == EINVAL;
  }

 private:
  int fd_ = -1;
  int held_fd_;
  int open_error_ = 0;
};

// Reads a process past the budget through files opened for this read alone; 0 or the errno
// value. A pidfd still spares the status file.
int read_unheld(HeldFiles& files, const RootHandle& root, int pid, StatRecord& out) {
  const ReadPidfd pidfd(files, pid, nullptr);
  if (pidfd.names_no_process()) return ESRCH;
  const int error = read_stat(root, pid, out);
  if (error == 0 && out.pid == pid) read_credentials(files, pidfd.fd(), out);
  return error;
}

// Opens the held files of a process newly seen into `process` (left without any when the budget
// has no room or the read fails) and reads its stat; 0 or the errno value.
int open_process(HeldFiles& files, const RootHandle& root, int pid, HeldProcess& process,
                 StatRecord& out) {
  if (files.descriptors + 1 > files.budget) return read_unheld(files, root, pid, out);
  open_held_pidfd(files, pid, process);
  const ReadPidfd pidfd(files, pid, &process);
  if (pidfd.names_no_process()) {
    close_process(files, process);
    return ESRCH;
  }
  const PidPath path = pid_path(pid, "stat");
  process.stat_fd = open_below(root, path.text, O_RDONLY);
  if (process.stat_fd < 0) {
    const int error = process_errno(errno);
    close_process(files, process);
    return error;
  }
  ++files.descriptors;
  if (const int error = pread_stat(process.stat_fd, out); error != 0 || out.pid != pid) {
    close_process(files, process);
    return error != 0 ? error : EIO;
  }
  process.starttime = out.starttime;
  take_live_thread_facts(root, pid, out);
  read_credentials(files, pidfd.fd(), out);
  open_fd_dir(files, root, pid, process);
  read_open_files(process.fd_dir, out);
  return 0;
}

// Reads one process through the files `process` holds for it, or opens them; 0 or the errno
// value. Afterwards `process` holds the files kept for the next read, or none.
int read_process(HeldFiles& files, const RootHandle& root, int pid, HeldProcess& process,
                 StatRecord& out) {
  if (process.stat_fd >= 0) {
    // A pidfd that room was made for since the last read is opened before the stat read that
    // proves the process is still the one the files were opened for.
    open_held_pidfd(files, pid, process);
    const ReadPidfd pidfd(files, pid, &process);
    // A held file answers only for the process it was opened for: once that process ended it
    // fails (ESRCH), and a new process under the same pid is read through new files.
    if (pread_stat(process.stat_fd, out) == 0 && out.pid == pid &&
        out.starttime == process.starttime) {
      take_live_thread_facts(root, pid, out);
      if (!read_credentials(files, pidfd.fd(), out)) out.has_credentials = false;
      open_fd_dir(files, root, pid, process);
      read_open_files(process.fd_dir, out);
      return 0;
    }
    close_process(files, process);
  }
  return open_process(files, root, pid, process, out);
}

}  // namespace

std::size_t read_table_stats(const RootHandle& root, const std::vector<int>& pids, StatRecord* out,
                             std::vector<int>* ended) {
  std::size_t count = 0;
  const auto note = [&](int pid, int error) {
    if (error == 0) {
      ++count;
    } else if (error == ESRCH && ended != nullptr) {
      ended->push_back(pid);
    }
  };
  if (!root.is_procfs) {
    // A fixture tree is rewritten by its tests between reads: read it afresh every time.
    for (const int pid : pids) {
      const int error = read_stat(root, pid, out[count]);
      note(pid, error == 0 && out[count].pid != pid ? EIO : error);
    }
    return count;
  }
  HeldFiles& files = held_files();
  std::lock_guard lock(files.mutex);
  files.budget = compute_budget();
  if (files.root_generation != root.generation || files.descriptors > files.budget) {
    close_all(files);
    files.root_generation = root.generation;
  }
  // Processes no longer listed give their descriptors back first, so newcomers can use them.
  {
    auto listed = pids.begin();
    std::erase_if(files.processes, [&](HeldEntry& entry) {
      listed = std::lower_bound(listed, pids.end(), entry.pid);
      if (listed != pids.end() && *listed == entry.pid) return false;
      close_process(files, entry.files);
      return true;
    });
  }
  for (std::vector<HeldEntry>* list : {&files.processes, &files.next}) {
    if (list->capacity() > list->size() * 4 + 1024 && list->capacity() > pids.size() * 2) {
      // Most of the processes held before have ended (a large load is over): give the room back.
      std::vector<HeldEntry>(list->begin(), list->end()).swap(*list);
    }
  }
  // Every listed process keeps room for its stat file, the pidfds take what that leaves, and the
  // fd directories what is left after a pidfd each (the others' counts are taken by path).
  const std::size_t listed = pids.size();
  const std::size_t with_pidfds = files.pidfd_info != 0 ? listed * 2 : listed;
  files.pidfd_room = files.pidfd_info != 0 && files.budget > listed ? files.budget - listed : 0;
  files.fd_dir_room =
      root.fd_dir_size_counts && files.budget > with_pidfds ? files.budget - with_pidfds : 0;
  for (auto it = files.processes.begin(); files.pidfds > files.pidfd_room; ++it) {
    close_pidfd(files, it->files);
  }
  for (auto it = files.processes.begin(); files.fd_dirs > files.fd_dir_room; ++it) {
    close_fd_dir(files, it->files);
  }
  // Both lists ascend: the held files of each listed pid are the next entry, or there are none.
  std::vector<HeldEntry>& next = files.next;
  next.clear();
  next.reserve(pids.size());
  auto held = files.processes.begin();
  for (const int pid : pids) {
    HeldProcess process;
    if (held != files.processes.end() && held->pid == pid) process = (held++)->files;
    note(pid, read_process(files, root, pid, process, out[count]));
    if (process.stat_fd >= 0) next.push_back(HeldEntry{pid, process});
  }
  files.processes.swap(next);
  next.clear();
  return count;
}

std::size_t held_files_budget() {
  HeldFiles& files = held_files();
  std::lock_guard lock(files.mutex);
  return files.budget;
}

std::size_t held_files_in_use() {
  HeldFiles& files = held_files();
  std::lock_guard lock(files.mutex);
  return files.descriptors;
}

void release_held_files() {
  HeldFiles& files = held_files();
  std::lock_guard lock(files.mutex);
  close_all(files);
}

}  // namespace kestrune::core::darwin::linux_impl
