/*
 * Opens and reads per-process files relative to the procfs root descriptor and parses the stat
 * line into a StatRecord, reporting missing files as ESRCH so callers treat them as an ended
 * process. Two thread-local caches let one query's stat read serve a later query on the same
 * thread: a pid-sorted table filled by remember_table_stats and consumed through take_table_stat,
 * and a single record passed from hand_off_stat to take_handed_off_stat. Either is used only for
 * the same root generation and within kReuseWindowNs, and each record is taken at most once.
 */
#include "platform/linux/procfs_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <vector>

namespace kestrune::core::darwin::linux_impl {
namespace {

// How long a stat record read by one query may stand in for a fresh read by the next one.
constexpr std::int64_t kReuseWindowNs = 250'000'000;

std::int64_t monotonic_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds and nanoseconds fold into one count; for example, 2 s and 5 ns give 2'000'000'005.
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int open_below(const RootHandle& root, const char* relative) {
  if (root.fd < 0) {
    errno = ENOENT;
    return -1;
  }
  int fd;
  do {
    fd = ::openat(root.fd, relative, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The errno of a failed open of a per-process file: a missing file means the process is gone.
int process_errno(int error) {
  return error == ENOENT ? ESRCH : error;
}

template <class T>
bool parse_number(std::string_view& rest, T& out) {
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), out);
  if (ec != std::errc()) {
    return false;
  }
  rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
  return true;
}

// Drops `count` blank-separated fields; a field with no blank after it counts as a failure,
// because more fields must follow it.
bool skip_fields(std::string_view& rest, int count) {
  for (int i = 0; i < count; ++i) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const std::size_t end = rest.find(' ');
    if (end == std::string_view::npos) {
      return false;
    }
    rest.remove_prefix(end);
  }
  return true;
}

// Holds the records of the last process-table read; taken marks each record already handed out,
// and cursor is the index just past the last one taken, so queries in ascending pid order find
// their record without a search.
struct TableStats {
  std::uint64_t root_generation = 0;
  std::unique_ptr<StatRecord[]> records;
  std::size_t count = 0;
  std::vector<bool> taken;
  std::int64_t read_at_ns = 0;
  std::size_t cursor = 0;
};

struct HandedOff {
  std::uint64_t root_generation = 0;
  bool present = false;
  StatRecord record;
  std::int64_t at_ns = 0;
};

// These are per thread, so they need no locking and one thread's reads never feed another thread's
// queries.
thread_local TableStats table_stats;
thread_local HandedOff handed_off;

}  // namespace

PidPath pid_path(int pid, std::string_view leaf) {
  PidPath path{};
  // The last byte is kept for the terminator; pid 1234 with leaf "stat" gives "1234/stat", and
  // anything that does not fit gives an empty text.
  char* const end = path.text + sizeof(path.text) - 1;
  auto [p, ec] = std::to_chars(path.text, end, pid);
  if (ec != std::errc() || static_cast<std::size_t>(end - p) < leaf.size() + 1) {
    path.text[0] = '\0';
    return path;
  }
  if (!leaf.empty()) {
    *p++ = '/';
    std::memcpy(p, leaf.data(), leaf.size());
    p += leaf.size();
  }
  *p = '\0';
  return path;
}

long read_small_file(const RootHandle& root, const char* relative, char* buffer,
                     std::size_t capacity) {
  const int fd = open_below(root, relative);
  if (fd < 0) {
    errno = process_errno(errno);
    return -1;
  }
  std::size_t total = 0;
  // Reading stops once capacity bytes are in, so a longer file comes back cut to capacity bytes.
  while (total < capacity) {
    const ssize_t got = ::read(fd, buffer + total, capacity - total);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      errno = process_errno(error);
      return -1;
    }
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return static_cast<long>(total);
}

bool read_whole_file(const RootHandle& root, const char* relative, std::string& out) {
  out.clear();
  const int fd = open_below(root, relative);
  if (fd < 0) {
    errno = process_errno(errno);
    return false;
  }
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof(chunk));
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      errno = process_errno(error);
      return false;
    }
    if (got == 0) break;
    out.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return true;
}

bool parse_stat(std::string_view text, StatRecord& out) {
  out = StatRecord{};
  const std::size_t open = text.find('(');
  // The command name may itself hold parentheses, so the last ')' is taken as its end.
  const std::size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return false;
  }
  std::string_view head = text.substr(0, open);
  if (!parse_number(head, out.pid)) {
    return false;
  }
  const std::string_view comm = text.substr(open + 1, close - open - 1);
  out.comm_length = std::min(comm.size(), sizeof(out.comm) - 1);
  std::memcpy(out.comm, comm.data(), out.comm_length);
  std::string_view rest = text.substr(close + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (rest.empty()) {
    return false;
  }
  out.state = rest.front();
  rest.remove_prefix(1);
  int session = 0;
  std::uint64_t flags = 0;
  // Fields are read in stat order; the skipped groups are the four fault counts after flags, the
  // children's two times after stime, and the one field between num_threads and starttime. Any
  // missing or non-numeric field fails the whole parse.
  return parse_number(rest, out.ppid) && parse_number(rest, out.pgrp) &&
         parse_number(rest, session) && parse_number(rest, out.tty_nr) &&
         parse_number(rest, out.tpgid) && parse_number(rest, flags) && skip_fields(rest, 4) &&
         parse_number(rest, out.utime) && parse_number(rest, out.stime) && skip_fields(rest, 2) &&
         parse_number(rest, out.priority) && parse_number(rest, out.nice) &&
         parse_number(rest, out.num_threads) && skip_fields(rest, 1) &&
         parse_number(rest, out.starttime) && parse_number(rest, out.vsize) &&
         parse_number(rest, out.rss_pages);
}

int read_stat(const RootHandle& root, int pid, StatRecord& out) {
  char buffer[1024];
  const PidPath path = pid_path(pid, "stat");
  const long got = read_small_file(root, path.text, buffer, sizeof(buffer));
  if (got < 0) {
    return errno;
  }
  if (!parse_stat(std::string_view(buffer, static_cast<std::size_t>(got)), out)) {
    // A file that reads but does not parse is reported as EIO, which keeps it apart from the errno
    // of a failed read.
    return EIO;
  }
  return 0;
}

void remember_table_stats(const RootHandle& root, std::unique_ptr<StatRecord[]> records,
                          std::size_t count) {
  table_stats.root_generation = root.generation;
  table_stats.records = std::move(records);
  table_stats.count = count;
  table_stats.taken.assign(count, false);
  table_stats.read_at_ns = monotonic_ns();
  table_stats.cursor = 0;
}

bool take_table_stat(const RootHandle& root, int pid, StatRecord& out) {
  auto& table = table_stats;
  // Records from another root, an empty table, or a read older than 250 ms are never reused; the
  // caller then reads the file afresh.
  if (table.root_generation != root.generation || table.count == 0 ||
      monotonic_ns() - table.read_at_ns > kReuseWindowNs) {
    return false;
  }
  std::size_t index = table.count;
  if (table.cursor < table.count && table.records[table.cursor].pid == pid) {
    index = table.cursor;
  } else {
    const StatRecord* begin = table.records.get();
    const StatRecord* end = begin + table.count;
    // The binary search needs the records sorted by ascending pid.
    const StatRecord* found =
        std::lower_bound(begin, end, pid, [](const StatRecord& r, int p) { return r.pid < p; });
    if (found != end && found->pid == pid) {
      index = static_cast<std::size_t>(found - begin);
    }
  }
  // A record already taken is refused, so a second query for the same pid gets a fresh read.
  if (index == table.count || table.taken[index]) {
    return false;
  }
  table.taken[index] = true;
  table.cursor = index + 1;
  out = table.records[index];
  return true;
}

void hand_off_stat(const RootHandle& root, const StatRecord& record) {
  handed_off.root_generation = root.generation;
  handed_off.present = true;
  handed_off.record = record;
  handed_off.at_ns = monotonic_ns();
}

bool take_handed_off_stat(const RootHandle& root, int pid, StatRecord& out) {
  if (handed_off.root_generation != root.generation || !handed_off.present ||
      handed_off.record.pid != pid || monotonic_ns() - handed_off.at_ns > kReuseWindowNs) {
    return false;
  }
  // Clearing present lets the handed-off record be used only once.
  handed_off.present = false;
  out = handed_off.record;
  return true;
}

}  // namespace kestrune::core::darwin::linux_impl
