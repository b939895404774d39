// The procfs tree the Linux stand-in answers from: the root handle every per-process read goes
// through (relative to the root, never by absolute path), small and whole-file reads, link reads,
// stat records and the errno values the process-information calls give for failed reads.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kestrune::core::darwin::linux_impl {

// The procfs root the calls read through ("/proc" unless a test points it at a fixture tree).
std::string procfs_root();
void set_procfs_root(std::string root);

// The open procfs root with the facts every call needs, fixed while the root stays the same.
struct RootHandle {
  std::string path;
  int fd = -1;
  // Distinct for every opening of a root, so records read from one are never taken for another.
  std::uint64_t generation = 0;
  // The root is a real procfs (not a fixture tree).
  bool is_procfs = false;
  // The size of /proc/PID/fd is the number of open descriptors (Linux 6.2 and later).
  bool fd_dir_size_counts = false;
  // The root's loadavg, held open when the root's pid namespace is this process's own: its last
  // field is the last pid the namespace handed out (-1 otherwise).
  int last_pid_fd = -1;
  // Boot time in seconds since the Unix epoch, from the root's stat file (btime); 0 when unknown.
  std::uint64_t boot_time_secs = 0;
  std::uint64_t clock_ticks_per_sec = 100;
  std::uint64_t page_size = 4096;

  RootHandle() = default;
  RootHandle(const RootHandle&) = delete;
  RootHandle& operator=(const RootHandle&) = delete;
  ~RootHandle();
};

// The last pid the root's namespace handed out to a process or thread; false when the root does
// not say (a fixture tree, or a procfs of another pid namespace).
bool read_last_pid(const RootHandle& root, std::uint64_t& out);

// The handle of the current procfs root, opened at first use and again after the root changes.
std::shared_ptr<const RootHandle> root_handle();
// The same root, as this thread saw it last while the root has not changed since: no lock and no
// count of the handle's users. The thread keeps the handle alive until it calls again after a
// change, so the reference holds until then.
const RootHandle& this_thread_root();

// The handle of the system's own procfs ("/proc"), whatever root the calls read through: actions
// on processes act on real ones.
std::shared_ptr<const RootHandle> system_root_handle();

// A relative path "PID/leaf" (or "PID" for an empty leaf) in a small buffer; empty when it does
// not fit.
struct PidPath {
  char text[96];
};
PidPath pid_path(int pid, std::string_view leaf);

// Turns the failure `error` of a read below a process's directory into the errno the macOS calls
// give: ESRCH when the file is gone (the process ended), the error itself otherwise.
int process_errno(int error);

// Whether the directory of `pid` exists under the root.
bool process_exists(const RootHandle& root, int pid);

// Opens a file or directory below the root with `flags` (O_CLOEXEC added); -1 with errno set.
int open_below(const RootHandle& root, const char* relative, int flags);

// An open directory stream, closed when the handle goes.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Opens a directory below the root for listing; null with errno set (ESRCH when the directory of
// a process is gone, with `map_to_process_errno`).
DirHandle open_dir_below(const RootHandle& root, const char* relative,
                         bool map_to_process_errno = true);

// Reads up to `capacity` bytes of a file below the root; returns the byte count, or -1 with errno
// (ESRCH when the file does not exist).
long read_small_file(const RootHandle& root, const char* relative, char* buffer,
                     std::size_t capacity);
// Reads a whole file below the root; false with errno set on failure (ESRCH when it does not
// exist).
bool read_whole_file(const RootHandle& root, const char* relative, std::string& out);

// Reads the executable link of `pid` (through its thread `thread`, when not 0) into `buffer`
// (NUL-terminated) and returns its length, or -1 with errno set (ENAMETOOLONG when it does not
// fit). The kernel marks an executable that was deleted or replaced with " (deleted)"; that mark
// is removed, and a program run from a memory file ("/memfd:...") has no path: ENOENT, as for a
// process without an executable.
long read_executable_link(const RootHandle& root, int pid, char* buffer, std::size_t size,
                          int thread = 0);

// Reads a symbolic link relative to `dirfd`; returns 0 or the errno of the failure.
int read_link_at(int dirfd, const char* name, std::string& out);

// Parses all of `text` as a number in `base`; false when it is empty or holds anything else.
template <typename Int>
bool parse_whole_number(std::string_view text, Int& value, int base = 10) {
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && ptr == text.data() + text.size() && !text.empty();
}

// Copies as many whole records as fit in `buffersize` bytes; returns the bytes copied.
template <typename Record>
int copy_whole_records(const std::vector<Record>& records, void* buffer, int buffersize) {
  const std::size_t capacity =
      buffersize > 0 ? static_cast<std::size_t>(buffersize) / sizeof(Record) : 0;
  const std::size_t count = std::min(capacity, records.size());
  if (count > 0) std::memcpy(buffer, records.data(), count * sizeof(Record));
  return static_cast<int>(count * sizeof(Record));
}

// The kernel's clock ticks per second, 100 when the system does not say.
std::uint64_t clock_ticks_per_second();

// `ticks` of a clock running `per_second` ticks a second, in nanoseconds, saturating at the largest
// value.
std::uint64_t clock_ticks_to_nanos(std::uint64_t ticks, std::uint64_t per_second);

// The fields of /proc/PID/stat the calls use.
struct StatRecord {
  int pid = 0;
  // The command name as the stat line gives it, kept up to 64 bytes: a user process's name is cut
  // at 15 bytes by the kernel, a kernel thread's is given whole (a workqueue worker's name, with
  // the work it does, runs up to 63 bytes).
  char comm[65] = {};
  std::size_t comm_length = 0;
  // The kernel's per-task flags (PF_*).
  std::uint64_t flags = 0;
  char state = '?';
  int ppid = 0;
  int pgrp = 0;
  int tty_nr = 0;
  int tpgid = 0;
  std::uint64_t utime = 0;
  std::uint64_t stime = 0;
  std::int64_t priority = 0;
  std::int64_t nice = 0;
  std::int64_t num_threads = 0;
  std::uint64_t starttime = 0;
  std::uint64_t vsize = 0;
  std::int64_t rss_pages = 0;
  // Where the program's code and its argument strings lie: an exec always moves them. The kernel
  // shows them only to a reader that may trace the process (0 otherwise, and for a process without
  // memory: a kernel thread, a zombie); 0 too when the line is shorter (an old kernel, a fixture).
  std::uint64_t start_code = 0;
  std::uint64_t end_code = 0;
  std::uint64_t arg_start = 0;
  std::uint64_t arg_end = 0;
  // Real, effective and saved user and group ids, when the read could give them without the
  // status file (a held pidfd); parse_stat leaves them unset.
  bool has_credentials = false;
  std::uint32_t uids[3] = {};
  std::uint32_t gids[3] = {};
  // The number of open descriptors, when the read could give it from a held descriptor of the
  // process's fd directory; parse_stat leaves it unset.
  bool has_open_files = false;
  std::uint32_t open_files = 0;
  // The live thread the state, memory and program addresses were taken from, for a process
  // whose main thread left while other threads run (0 otherwise; see take_live_thread_facts).
  int live_thread = 0;
};

// The task flag of a kernel thread.
inline constexpr std::uint64_t kKernelThreadFlag = 0x00200000;

// Parses the text of /proc/PID/stat; false when it is malformed.
bool parse_stat(std::string_view text, StatRecord& out);
// Room a buffer keeps after a stat text for parse_stat_in_buffer.
inline constexpr std::size_t kStatParseRoom = 64;
// Parses the `size` bytes of stat text at the start of `buffer` as parse_stat does, without a
// copy: the buffer has room for kStatParseRoom bytes after the text, which the parse writes over.
bool parse_stat_in_buffer(char* buffer, std::size_t size, StatRecord& out);
// The same parse with the byte-at-a-time scan a processor without SSE2 uses (tests run it
// everywhere).
bool parse_stat_portable(std::string_view text, StatRecord& out);
// Reads and parses /proc/PID/stat, with take_live_thread_facts; 0 on success, else the errno
// value.
int read_stat(const RootHandle& root, int pid, StatRecord& out);

// A process whose main thread ended (pthread_exit) while other threads run lives on, but its
// main thread's files read as those of a zombie: state Z, no memory, no descriptors, no
// executable, no arguments, no network tables. When `record` (the stat record of `pid`) shows
// such a process, takes the state, the memory and the program's addresses from the first live
// thread of the process and notes that thread in `record.live_thread`; its other files are read
// through that thread too (see process_file_path). A process whose threads all ended stays a
// zombie.
void take_live_thread_facts(const RootHandle& root, int pid, StatRecord& record);
// The live thread that stands for `pid` as above; 0 when its main thread is there, or the process
// ended or cannot be read.
int stand_in_thread(const RootHandle& root, int pid);
// The relative path of a file of `pid`: "PID/leaf", or "PID/task/THREAD/leaf" through a thread
// that stands for the process (`thread` not 0).
PidPath process_file_path(int pid, int thread, std::string_view leaf);

// When a process started, as seconds and microseconds since the Unix epoch.
struct StartTime {
  std::uint64_t seconds = 0;
  std::uint64_t micros = 0;
};
StartTime start_time(const RootHandle& root, const StatRecord& stat);

// The time of a steady clock, in nanoseconds.
std::int64_t monotonic_ns();

// Keeps the stat records one process-table read took on this thread, for the next queries.
// Records are only ever reused for the root they were read from.
void remember_table_stats(const RootHandle& root, std::unique_ptr<StatRecord[]> records,
                          std::size_t count);
// Takes (once) a record the last process-table read of this thread took, when it is recent; null
// otherwise. `taken_at_ns` is set to the time of the take. The record is not copied: it stays as
// it is until the next call of take_table_stat or remember_table_stats on this thread.
const StatRecord* take_table_stat(const RootHandle& root, int pid, std::int64_t& taken_at_ns);

// What a task query uses of a stat record.
struct TaskStat {
  int pid = 0;
  std::uint64_t utime = 0;
  std::uint64_t stime = 0;
  std::int64_t priority = 0;
  std::int64_t num_threads = 0;
  std::uint64_t vsize = 0;
  std::int64_t rss_pages = 0;
};
TaskStat task_stat_of(const StatRecord& record);
// Hands what the task query that follows one BSD query on this thread uses of the record the BSD
// query used, read (or taken from a table read) at `read_at_ns`.
void hand_off_stat(const RootHandle& root, const StatRecord& record, std::int64_t read_at_ns);
// Takes (once) what was handed off for this pid, when it is recent.
bool take_handed_off_stat(const RootHandle& root, int pid, TaskStat& out);

// Hands the executable link one path query read to the argument-block read that follows it on
// this thread, so a new process's link is read once.
void hand_off_executable(const RootHandle& root, int pid, std::string_view path);
// Takes the executable link handed off for this pid, when it is recent.
bool take_handed_off_executable(const RootHandle& root, int pid, std::string& out);

// Keeps the argument block a size probe built for the read that follows it on this thread.
void keep_argument_block(const RootHandle& root, int pid, std::string block);
// Takes (once) the block kept for this pid, when it is recent.
bool take_argument_block(const RootHandle& root, int pid, std::string& out);

}  // namespace kestrune::core::darwin::linux_impl
