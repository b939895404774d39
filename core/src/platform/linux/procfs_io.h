// Reading the procfs tree for the process-information calls: the root, small files, stat records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kestrune::core::darwin::linux_impl {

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
  // Boot time in seconds since the Unix epoch, from the root's stat file (btime); 0 when unknown.
  std::uint64_t boot_time_secs = 0;
  std::uint64_t clock_ticks_per_sec = 100;
  std::uint64_t page_size = 4096;

  RootHandle() = default;
  RootHandle(const RootHandle&) = delete;
  RootHandle& operator=(const RootHandle&) = delete;
  ~RootHandle();
};

// The handle of the current procfs root, opened at first use and again after the root changes.
std::shared_ptr<const RootHandle> root_handle();

// A relative path "PID/leaf" in a small buffer.
struct PidPath {
  char text[64];
};
PidPath pid_path(int pid, std::string_view leaf);

// Reads up to `capacity` bytes of a file below the root; returns the byte count, or -1 with errno
// (ESRCH when the file does not exist).
long read_small_file(const RootHandle& root, const char* relative, char* buffer,
                     std::size_t capacity);
// Reads a whole file below the root; false with errno set on failure.
bool read_whole_file(const RootHandle& root, const char* relative, std::string& out);

// The fields of /proc/PID/stat the calls use.
struct StatRecord {
  int pid = 0;
  char comm[17] = {};
  std::size_t comm_length = 0;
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
};

// Parses the text of /proc/PID/stat; false when it is malformed.
bool parse_stat(std::string_view text, StatRecord& out);
// Reads and parses /proc/PID/stat; 0 on success, else the errno value.
int read_stat(const RootHandle& root, int pid, StatRecord& out);

// Keeps the stat records one process-table read took on this thread, for the next queries.
// Records are only ever reused for the root they were read from.
void remember_table_stats(const RootHandle& root, std::unique_ptr<StatRecord[]> records,
                          std::size_t count);
// Takes (once) a record the last process-table read of this thread took, when it is recent.
bool take_table_stat(const RootHandle& root, int pid, StatRecord& out);
// Hands the record one BSD query used to the task query that follows it on this thread.
void hand_off_stat(const RootHandle& root, const StatRecord& record);
// Takes (once) the record handed off for this pid, when it is recent.
bool take_handed_off_stat(const RootHandle& root, int pid, StatRecord& out);

}  // namespace kestrune::core::darwin::linux_impl
