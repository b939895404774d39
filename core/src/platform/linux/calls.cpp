// proc_pidinfo, proc_pidfdinfo, proc_pidpath, csops, kill and the time base, answered from procfs.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/darwin_api.h"
#include "platform/host.h"
#include "platform/linux/inspection_calls.h"
#include "platform/linux/procfs.h"

namespace kestrune::core::darwin {
namespace {

// The BSD status value of a Linux run-state letter.
std::uint32_t bsd_status(char state) {
  switch (state) {
    case 'R':
      return 2;
    case 'S':
    case 'D':
    case 'I':
      return 3;
    case 'T':
    case 't':
      return 4;
    case 'Z':
    case 'X':
    case 'x':
      return 5;
    default:
      return 0;
  }
}

// Reads the four ids that follow `key` ("Uid:" or "Gid:") in a status text.
bool status_ids(std::string_view text, std::string_view key, std::uint32_t ids[4]) {
  const std::size_t at = text.find(key);
  if (at == std::string_view::npos) {
    return false;
  }
  std::string_view rest = text.substr(at + key.size());
  for (int i = 0; i < 4; ++i) {
    while (!rest.empty() && (rest.front() == '\t' || rest.front() == ' ')) rest.remove_prefix(1);
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), ids[i]);
    if (ec != std::errc()) {
      return false;
    }
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
  }
  return true;
}

// The number of open descriptors of a process (read through its thread `thread`, when not 0); 0
// when they cannot be counted.
std::uint32_t open_descriptor_count(const linux_impl::RootHandle& root, int pid, int thread) {
  const linux_impl::PidPath path = linux_impl::process_file_path(pid, thread, "fd");
  if (root.fd_dir_size_counts) {
    struct stat st {};
    if (::fstatat(root.fd, path.text, &st, 0) != 0 || st.st_size < 0) {
      return 0;
    }
    return static_cast<std::uint32_t>(st.st_size);
  }
  const linux_impl::DirHandle dir = linux_impl::open_dir_below(root, path.text);
  if (dir == nullptr) {
    return 0;
  }
  std::uint32_t count = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      ++count;
    }
  }
  return count;
}

// This system's number of a macOS signal number; 0 for numbers the core does not send.
int native_signal(int darwin_signal) {
  switch (darwin_signal) {
    case SIGTERM_:
      return SIGTERM;
    case SIGKILL_:
      return SIGKILL;
    case SIGSTOP_:
      return SIGSTOP;
    case SIGCONT_:
      return SIGCONT;
    default:
      return 0;
  }
}

// The start time of a process in milliseconds since the Unix epoch, as the process table gives
// it.
std::uint64_t start_time_unix_ms(const linux_impl::RootHandle& root,
                                 const linux_impl::StatRecord& stat) {
  const linux_impl::StartTime started = linux_impl::start_time(root, stat);
  constexpr std::uint64_t max = UINT64_MAX;
  const std::uint64_t seconds_ms = started.seconds > max / 1000 ? max : started.seconds * 1000;
  const std::uint64_t micros_ms = started.micros / 1000;
  return seconds_ms > max - micros_ms ? max : seconds_ms + micros_ms;
}

// Whether the process a pidfd refers to has ended (a zombie or reaped).
bool pidfd_has_ended(int pidfd) {
  pollfd poll_fd{pidfd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&poll_fd, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && (poll_fd.revents & POLLIN) != 0;
}

// Reads the executable link of a process whose link is missing through the live thread that
// stands for it (see take_live_thread_facts); -1 with errno ESRCH when the process has ended
// (gone, or a zombie), ENOENT when it lives without one (a kernel thread).
long executable_link_of_a_live_thread(const linux_impl::RootHandle& root, int pid, char* buffer,
                                      std::size_t size) {
  linux_impl::StatRecord stat;
  if (linux_impl::read_stat(root, pid, stat) != 0) {
    errno = linux_impl::process_exists(root, pid) ? ENOENT : ESRCH;
    return -1;
  }
  if (stat.live_thread != 0) {
    return linux_impl::read_executable_link(root, pid, buffer, size, stat.live_thread);
  }
  errno = bsd_status(stat.state) == 5 ? ESRCH : ENOENT;
  return -1;
}

// Checks the buffer and pid of a call answering a `record_size` record; the root to read from, or
// null with errno set.
const linux_impl::RootHandle* root_for_call(int pid, const void* buffer, int buffersize,
                                            std::size_t record_size) {
  if (buffer == nullptr || buffersize < static_cast<int>(record_size)) {
    errno = EINVAL;
    return nullptr;
  }
  if (pid <= 0) {
    errno = ESRCH;
    return nullptr;
  }
  return &linux_impl::this_thread_root();
}

// The identity of the program a process runs, from where its code and argument strings lie: the
// code's range stands in for the executable's UUID and the argument block's place for the
// identity version, so an exec (even of the same program, which lands elsewhere) changes them.
proc_uniqidentifierinfo exec_identity(const linux_impl::StatRecord& stat) {
  proc_uniqidentifierinfo identity{};
  static_assert(sizeof(identity.p_uuid) == sizeof(stat.start_code) + sizeof(stat.end_code));
  std::memcpy(identity.p_uuid, &stat.start_code, sizeof(stat.start_code));
  std::memcpy(identity.p_uuid + sizeof(stat.start_code), &stat.end_code, sizeof(stat.end_code));
  if (stat.arg_start != 0 || stat.arg_end != 0) {
    // splitmix64's finaliser over both addresses, folded to 32 bits.
    std::uint64_t mixed = stat.arg_start ^ ((stat.arg_end << 32) | (stat.arg_end >> 32));
    mixed = (mixed ^ (mixed >> 30)) * 0xbf58476d1ce4e5b9ULL;
    mixed = (mixed ^ (mixed >> 27)) * 0x94d049bb133111ebULL;
    mixed ^= mixed >> 31;
    identity.p_idversion =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(mixed ^ (mixed >> 32)) | 1u);
  }
  return identity;
}

// Writes `name` into the record's name field: whole when it fits, else cut at a character
// boundary and ended with "…", so a cut name never passes for a whole one.
void fit_name(std::string_view name, char (&field)[32]) {
  if (name.size() <= sizeof(field)) {
    std::memcpy(field, name.data(), name.size());
    return;
  }
  constexpr std::string_view ellipsis = "\xE2\x80\xA6";
  std::size_t keep = sizeof(field) - ellipsis.size();
  // Back off over continuation bytes so the cut falls before a character, not inside one.
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0U) == 0x80U) --keep;
  std::memcpy(field, name.data(), keep);
  std::memcpy(field + keep, ellipsis.data(), ellipsis.size());
  if (keep + ellipsis.size() < sizeof(field)) field[keep + ellipsis.size()] = '\0';
}

// Answers PROC_PIDTBSDINFO, and PROC_PIDT_BSDINFOWITHUNIQID when `with_identity`.
int bsd_info(int pid, void* buffer, int buffersize, bool with_identity) {
  const std::size_t size = with_identity ? sizeof(proc_bsdinfowithuniqid) : sizeof(proc_bsdinfo);
  const linux_impl::RootHandle* const root = root_for_call(pid, buffer, buffersize, size);
  if (root == nullptr) {
    return -1;
  }
  // The record the process-table read took for this pid, else the stat file read now.
  std::int64_t read_at_ns = 0;
  const linux_impl::StatRecord* taken = linux_impl::take_table_stat(*root, pid, read_at_ns);
  std::optional<linux_impl::StatRecord> read;
  if (taken == nullptr) {
    read_at_ns = linux_impl::monotonic_ns();
    read.emplace();
    if (const int error = linux_impl::read_stat(*root, pid, *read); error != 0) {
      errno = error;
      return -1;
    }
    taken = &*read;
  }
  const linux_impl::StatRecord& stat = *taken;
  std::uint32_t uids[4] = {};
  std::uint32_t gids[4] = {};
  if (stat.has_credentials) {
    std::copy(std::begin(stat.uids), std::end(stat.uids), uids);
    std::copy(std::begin(stat.gids), std::end(stat.gids), gids);
  } else {
    char status[4096];
    const linux_impl::PidPath status_path = linux_impl::pid_path(pid, "status");
    const long got = linux_impl::read_small_file(*root, status_path.text, status, sizeof(status));
    if (got < 0) {
      return -1;
    }
    const std::string_view status_text(status, static_cast<std::size_t>(got));
    if (!status_ids(status_text, "\nUid:", uids) || !status_ids(status_text, "\nGid:", gids)) {
      errno = EIO;
      return -1;
    }
  }

  proc_bsdinfo info{};
  info.pbi_status = bsd_status(stat.state);
  info.pbi_pid = static_cast<std::uint32_t>(pid);
  info.pbi_ppid = static_cast<std::uint32_t>(stat.ppid);
  info.pbi_uid = uids[1];
  info.pbi_ruid = uids[0];
  info.pbi_svuid = uids[2];
  info.pbi_gid = gids[1];
  info.pbi_rgid = gids[0];
  info.pbi_svgid = gids[2];
  std::memcpy(info.pbi_comm, stat.comm, std::min(stat.comm_length, sizeof(info.pbi_comm) - 1));
  // The kernel cuts a process's name at 15 bytes; a name of that length may be cut, so it is not
  // offered as the full name and the display name falls through to the executable's file name.
  // A kernel thread's name is given whole.
  if ((stat.flags & linux_impl::kKernelThreadFlag) != 0 ||
      stat.comm_length < sizeof(info.pbi_comm) - 1) {
    fit_name(std::string_view(stat.comm, stat.comm_length), info.pbi_name);
  }
  info.pbi_nfiles =
      stat.has_open_files ? stat.open_files : open_descriptor_count(*root, pid, stat.live_thread);
  info.pbi_pgid = static_cast<std::uint32_t>(stat.pgrp);
  info.e_tdev = static_cast<std::uint32_t>(stat.tty_nr);
  info.e_tpgid = static_cast<std::uint32_t>(stat.tpgid);
  info.pbi_nice = static_cast<std::int32_t>(stat.nice);
  const linux_impl::StartTime started = linux_impl::start_time(*root, stat);
  info.pbi_start_tvsec = started.seconds;
  info.pbi_start_tvusec = started.micros;
  std::memcpy(buffer, &info, sizeof(info));
  if (with_identity) {
    const proc_uniqidentifierinfo identity = exec_identity(stat);
    std::memcpy(static_cast<char*>(buffer) + offsetof(proc_bsdinfowithuniqid, p_uniqidentifier),
                &identity, sizeof(identity));
  }
  linux_impl::hand_off_stat(*root, stat, read_at_ns);
  return static_cast<int>(size);
}

int task_info(int pid, void* buffer, int buffersize) {
  const linux_impl::RootHandle* const root =
      root_for_call(pid, buffer, buffersize, sizeof(proc_taskinfo));
  if (root == nullptr) {
    return -1;
  }
  // What the BSD query just before took for this pid, else the stat file read now.
  linux_impl::TaskStat stat;
  if (!linux_impl::take_handed_off_stat(*root, pid, stat)) {
    linux_impl::StatRecord read;
    if (const int error = linux_impl::read_stat(*root, pid, read); error != 0) {
      errno = error;
      return -1;
    }
    stat = linux_impl::task_stat_of(read);
  }
  proc_taskinfo info{};
  info.pti_virtual_size = stat.vsize;
  info.pti_resident_size =
      stat.rss_pages > 0 ? static_cast<std::uint64_t>(stat.rss_pages) * root->page_size : 0;
  info.pti_total_user = linux_impl::clock_ticks_to_nanos(stat.utime, root->clock_ticks_per_sec);
  info.pti_total_system = linux_impl::clock_ticks_to_nanos(stat.stime, root->clock_ticks_per_sec);
  info.pti_syscalls_mach = 0;
  info.pti_threadnum = static_cast<std::int32_t>(stat.num_threads);
  info.pti_priority = static_cast<std::int32_t>(stat.priority);
  std::memcpy(buffer, &info, sizeof(info));
  return static_cast<int>(sizeof(info));
}

}  // namespace

int proc_pidinfo(int pid, int flavor, std::uint64_t arg, void* buffer, int buffersize) {
  switch (flavor) {
    case PROC_PIDTBSDINFO:
      return bsd_info(pid, buffer, buffersize, false);
    case PROC_PIDT_BSDINFOWITHUNIQID:
      return bsd_info(pid, buffer, buffersize, true);
    case PROC_PIDTASKINFO:
      return task_info(pid, buffer, buffersize);
    case PROC_PIDLISTFDS:
      return linux_impl::list_fds(pid, buffer, buffersize);
    case PROC_PIDLISTTHREADS:
      return linux_impl::list_threads(pid, buffer, buffersize);
    case PROC_PIDTHREADINFO:
      return linux_impl::thread_info(pid, arg, buffer, buffersize);
    default:
      errno = EINVAL;
      return -1;
  }
}

int proc_pidfdinfo(int pid, int fd, int flavor, void* buffer, int buffersize) {
  return linux_impl::fd_info(pid, fd, flavor, buffer, buffersize);
}

int proc_pidpath(int pid, void* buffer, std::uint32_t buffersize) {
  if (buffer == nullptr || buffersize == 0) {
    errno = EINVAL;
    return -1;
  }
  if (pid <= 0) {
    errno = ESRCH;
    return -1;
  }
  const auto root = linux_impl::root_handle();
  long length =
      linux_impl::read_executable_link(*root, pid, static_cast<char*>(buffer), buffersize);
  if (length < 0 && errno == ENOENT) {
    length = executable_link_of_a_live_thread(*root, pid, static_cast<char*>(buffer), buffersize);
  }
  if (length < 0) {
    return -1;
  }
  linux_impl::hand_off_executable(
      *root, pid,
      std::string_view(static_cast<const char*>(buffer), static_cast<std::size_t>(length)));
  return static_cast<int>(length);
}

int csops(int pid, unsigned ops, void* useraddr, std::size_t usersize) {
  return linux_impl::code_signing_status(pid, ops, useraddr, usersize);
}

int kill(int pid, int darwin_signal) {
  const int native = native_signal(darwin_signal);
  if (native == 0) {
    errno = EINVAL;
    return -1;
  }
  return ::kill(pid, native);
}

int mach_timebase_info(mach_timebase_info_data_t* info) {
  if (info == nullptr) {
    errno = EINVAL;
    return -1;
  }
  info->numer = 1;
  info->denom = 1;
  return 0;
}

}  // namespace kestrune::core::darwin

namespace kestrune::core::platform {

int signal_process_instance(int pid, std::uint64_t start_time_unix_ms, int darwin_signal) {
  const int native = darwin::native_signal(darwin_signal);
  if (native == 0) return EINVAL;
  if (pid <= 0) return ESRCH;
  // The pidfd holds on to this process: its pid cannot pass to another while the descriptor is
  // open, so the start time read below and the signal concern the same process.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
  if (pidfd < 0) return errno;
  const auto root = darwin::linux_impl::system_root_handle();
  darwin::linux_impl::StatRecord stat;
  int error = darwin::linux_impl::read_stat(*root, pid, stat);
  // Another start time means the process seen has ended and its pid names another one.
  if (error == 0 && (darwin::start_time_unix_ms(*root, stat) != start_time_unix_ms ||
                     darwin::pidfd_has_ended(pidfd))) {
    error = ESRCH;
  }
  if (error == 0 && ::syscall(SYS_pidfd_send_signal, pidfd, native, nullptr, 0u) != 0)
    error = errno;
  ::close(pidfd);
  return error;
}

}  // namespace kestrune::core::platform
