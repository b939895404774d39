#include "platform/linux/procfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <limits>
#include <mutex>
#include <type_traits>
#include <utility>

namespace kestrune::core::darwin::linux_impl {
namespace {

constexpr long kProcSuperMagic = 0x9fa0;

struct RootState {
  std::mutex mutex;
  std::string path = "/proc";
  std::shared_ptr<const RootHandle> handle;
};

RootState& root_state() {
  static auto* state = new RootState;
  return *state;
}

std::uint64_t read_boot_time(const RootHandle& root) {
  std::string text;
  if (!read_whole_file(root, "stat", text)) {
    return 0;
  }
  constexpr std::string_view key = "\nbtime ";
  const std::string_view view(text);
  const std::size_t at = view.find(key);
  if (at == std::string_view::npos) {
    return 0;
  }
  std::uint64_t value = 0;
  const char* begin = view.data() + at + key.size();
  std::from_chars(begin, view.data() + view.size(), value);
  return value;
}

// Whether the root is the procfs of this process's own pid namespace: there, the pids it lists and
// the last pid its loadavg gives count in the same namespace. Its status file lists our pid once
// per namespace from the root's down to our own.
bool in_own_pid_namespace(const RootHandle& root) {
  std::string status;
  if (!read_whole_file(root, "self/status", status)) return false;
  constexpr std::string_view key = "\nNStgid:";
  const std::string_view view(status);
  const std::size_t at = view.find(key);
  if (at == std::string_view::npos) return false;
  std::string_view line = view.substr(at + key.size());
  line = line.substr(0, line.find('\n'));
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  int pid = 0;
  return parse_whole_number(line, pid) && pid == ::getpid();
}

std::shared_ptr<const RootHandle> open_root(const std::string& path) {
  auto handle = std::make_shared<RootHandle>();
  static std::uint64_t next_generation = 0;
  handle->path = path;
  handle->generation = ++next_generation;
  handle->fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  handle->clock_ticks_per_sec = clock_ticks_per_second();
  const long page = ::sysconf(_SC_PAGESIZE);
  handle->page_size = page > 0 ? static_cast<std::uint64_t>(page) : 4096;
  if (handle->fd >= 0) {
    struct statfs fs {};
    handle->is_procfs =
        ::fstatfs(handle->fd, &fs) == 0 && static_cast<long>(fs.f_type) == kProcSuperMagic;
    if (handle->is_procfs) {
      struct stat st {};
      handle->fd_dir_size_counts = ::fstatat(handle->fd, "self/fd", &st, 0) == 0 && st.st_size > 0;
      if (in_own_pid_namespace(*handle))
        handle->last_pid_fd = open_below(*handle, "loadavg", O_RDONLY);
    }
    handle->boot_time_secs = read_boot_time(*handle);
  }
  return handle;
}

// How long the stat records of a table read may stand in for fresh reads while no query takes one:
// the window runs from the table read and again from every record taken, so a capture that is slow
// on a loaded machine still reaches its last process (each record is taken once, and the next table
// read replaces them all), while a query long after the capture ended reads afresh.
constexpr std::int64_t kReuseWindowNs = 5'000'000'000;
// A handed-off record serves the task query that follows its BSD query at once.
constexpr std::int64_t kHandOffWindowNs = 250'000'000;

std::int64_t monotonic_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The blank-separated fields of a stat line, one after the other, up to the line's end. A stat
// file is read at every poll for every process, so each field is read as its bytes are passed.
class StatFields {
 public:
  StatFields(const char* begin, const char* end) : at_(begin), end_(end) {}

  // The next field, a single byte; 0 when the next field is not one byte long.
  char letter() {
    skip_blanks();
    if (at_ == end_ || ends_field(*at_)) return 0;
    const char byte = *at_++;
    return at_ == end_ || ends_field(*at_) ? byte : 0;
  }
  // Passes over `count` fields; false when the line ends first.
  bool skip(int count) {
    for (int i = 0; i < count; ++i) {
      skip_blanks();
      const char* const begin = at_;
      while (at_ != end_ && !ends_field(*at_)) ++at_;
      if (at_ == begin) return false;
    }
    return true;
  }
  // Reads the next field as a whole decimal number within `Int`'s range (a sign only where `Int`
  // has one); false for anything else, or at the end of the line.
  template <typename Int>
  bool number(Int& out) {
    skip_blanks();
    bool negative = false;
    if constexpr (std::is_signed_v<Int>) {
      if (at_ != end_ && *at_ == '-') {
        negative = true;
        ++at_;
      }
    }
    const char* const digits = at_;
    std::uint64_t value = 0;
    for (; at_ != end_; ++at_) {
      const unsigned digit = static_cast<unsigned char>(*at_) - unsigned{'0'};
      if (digit > 9) break;
      if (__builtin_mul_overflow(value, 10u, &value) ||
          __builtin_add_overflow(value, digit, &value)) {
        return false;
      }
    }
    if (at_ == digits || (at_ != end_ && !ends_field(*at_))) return false;
    const auto largest = static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
    if (value > largest + (negative ? 1u : 0u)) return false;
    out = static_cast<Int>(negative ? 0 - value : value);
    return true;
  }

 private:
  static bool ends_field(char byte) { return byte == ' ' || byte == '\n'; }
  void skip_blanks() {
    while (at_ != end_ && *at_ == ' ') ++at_;
  }

  const char* at_;
  const char* end_;
};

struct TableStats {
  std::uint64_t root_generation = 0;
  std::unique_ptr<StatRecord[]> records;
  std::size_t count = 0;
  std::vector<bool> taken;
  // When the table was read or a record of it last taken.
  std::int64_t used_at_ns = 0;
  std::size_t cursor = 0;
  // Records not taken yet: once none is left (or the records are too old to use) they are let
  // go, so a worker thread that is idle for a while holds no table of a past capture.
  std::size_t untaken = 0;
};

struct HandedOff {
  std::uint64_t root_generation = 0;
  bool present = false;
  StatRecord record;
  std::int64_t at_ns = 0;
};

// A text one query read for the query that follows it on the same thread.
struct HandedOffText {
  std::uint64_t root_generation = 0;
  int pid = 0;
  bool present = false;
  std::string text;
  std::int64_t at_ns = 0;
};

thread_local TableStats table_stats;
thread_local HandedOff handed_off;
thread_local HandedOffText handed_off_executable;
thread_local HandedOffText kept_argument_block;

void hand_off_text(HandedOffText& slot, const RootHandle& root, int pid, std::string text) {
  slot.root_generation = root.generation;
  slot.pid = pid;
  slot.present = true;
  slot.text = std::move(text);
  slot.at_ns = monotonic_ns();
}

bool take_text(HandedOffText& slot, const RootHandle& root, int pid, std::string& out) {
  if (!slot.present || slot.root_generation != root.generation || slot.pid != pid ||
      monotonic_ns() - slot.at_ns > kHandOffWindowNs) {
    return false;
  }
  slot.present = false;
  out = std::move(slot.text);
  return true;
}

// Reads the open file `fd` to its end into `out` and closes it; returns 0 or the errno of the
// failure.
int read_to_end(int fd, std::string& out) {
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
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

}  // namespace

std::string procfs_root() {
  auto& state = root_state();
  std::lock_guard lock(state.mutex);
  return state.path;
}

void set_procfs_root(std::string root) {
  auto& state = root_state();
  std::lock_guard lock(state.mutex);
  state.path = std::move(root);
  state.handle.reset();
}

RootHandle::~RootHandle() {
  if (fd >= 0) {
    ::close(fd);
  }
  if (last_pid_fd >= 0) {
    ::close(last_pid_fd);
  }
}

bool read_last_pid(const RootHandle& root, std::uint64_t& out) {
  if (root.last_pid_fd < 0) return false;
  char text[128];
  ssize_t got;
  do {
    got = ::pread(root.last_pid_fd, text, sizeof text, 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  // "0.00 0.01 0.05 1/123 4567\n": the last field.
  std::string_view line(text, static_cast<std::size_t>(got));
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.remove_suffix(1);
  const std::size_t space = line.rfind(' ');
  if (space == std::string_view::npos) return false;
  return parse_whole_number(line.substr(space + 1), out);
}

std::shared_ptr<const RootHandle> root_handle() {
  auto& state = root_state();
  std::lock_guard lock(state.mutex);
  if (!state.handle) {
    state.handle = open_root(state.path);
  }
  return state.handle;
}

std::shared_ptr<const RootHandle> system_root_handle() {
  static const auto* handle = new std::shared_ptr<const RootHandle>(open_root("/proc"));
  return *handle;
}

int process_errno(int error) {
  return error == ENOENT || error == ENOTDIR ? ESRCH : error;
}

bool process_exists(const RootHandle& root, int pid) {
  const PidPath dir = pid_path(pid, "");
  return pid > 0 && root.fd >= 0 && dir.text[0] != '\0' &&
         ::faccessat(root.fd, dir.text, F_OK, 0) == 0;
}

int open_below(const RootHandle& root, const char* relative, int flags) {
  if (root.fd < 0 || relative[0] == '\0') {
    errno = ENOENT;
    return -1;
  }
  int fd;
  do {
    fd = ::openat(root.fd, relative, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

DirHandle open_dir_below(const RootHandle& root, const char* relative, bool map_to_process_errno) {
  const int fd = open_below(root, relative, O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    if (map_to_process_errno) errno = process_errno(errno);
    return nullptr;
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return DirHandle(dir);
}

long read_executable_link(const RootHandle& root, int pid, char* buffer, std::size_t size) {
  if (root.fd < 0) {
    errno = ESRCH;
    return -1;
  }
  const PidPath path = pid_path(pid, "exe");
  const ssize_t length = ::readlinkat(root.fd, path.text, buffer, size);
  if (length < 0) {
    return -1;
  }
  if (static_cast<std::size_t>(length) >= size) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::string_view link(buffer, static_cast<std::size_t>(length));
  constexpr std::string_view deleted = " (deleted)";
  // The mark is the kernel's unless the whole text, mark included, still names the running file
  // (a file that is really called so). Another link left to an unlinked file does not make the
  // mark part of the name.
  struct stat target {};
  struct stat named {};
  const auto names_the_file = [&] {
    return ::fstatat(root.fd, path.text, &target, 0) == 0 &&
           ::stat(std::string(link).c_str(), &named) == 0 && named.st_dev == target.st_dev &&
           named.st_ino == target.st_ino;
  };
  if (link.ends_with(deleted) && !names_the_file()) {
    link.remove_suffix(deleted.size());
    if (link.starts_with("/memfd:")) {
      errno = ENOENT;
      return -1;
    }
  }
  buffer[link.size()] = '\0';
  return static_cast<long>(link.size());
}

int read_link_at(int dirfd, const char* name, std::string& out) {
  char buffer[4097];
  const ssize_t n = ::readlinkat(dirfd, name, buffer, sizeof buffer - 1);
  if (n < 0) return errno;
  out.assign(buffer, static_cast<std::size_t>(n));
  return 0;
}

PidPath pid_path(int pid, std::string_view leaf) {
  PidPath path{};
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
  const int fd = open_below(root, relative, O_RDONLY);
  if (fd < 0) {
    errno = process_errno(errno);
    return -1;
  }
  std::size_t total = 0;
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
    // A procfs file hands over all it has in one read when the buffer has room; a short read
    // is its end, so no second read is needed to see end of file.
    if (root.is_procfs && total < capacity) break;
  }
  ::close(fd);
  return static_cast<long>(total);
}

bool read_whole_file(const RootHandle& root, const char* relative, std::string& out) {
  out.clear();
  const int fd = open_below(root, relative, O_RDONLY);
  if (fd < 0) {
    errno = process_errno(errno);
    return false;
  }
  if (const int error = read_to_end(fd, out); error != 0) {
    errno = process_errno(error);
    return false;
  }
  return true;
}

std::uint64_t clock_ticks_per_second() {
  static const std::uint64_t ticks = [] {
    const long value = ::sysconf(_SC_CLK_TCK);
    return value > 0 ? static_cast<std::uint64_t>(value) : 100;
  }();
  return ticks;
}

std::uint64_t clock_ticks_to_nanos(std::uint64_t ticks, std::uint64_t per_second) {
  __extension__ using u128 = unsigned __int128;
  const u128 nanos = static_cast<u128>(ticks) * 1'000'000'000u / per_second;
  return nanos > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(nanos);
}

bool parse_stat(std::string_view text, StatRecord& out) {
  out = StatRecord{};
  if (text.empty()) return false;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const auto* open = static_cast<const char*>(std::memchr(begin, '(', text.size()));
  // The command name may hold any byte, ')' too: it ends at the line's last ')'.
  const auto* close = static_cast<const char*>(::memrchr(begin, ')', text.size()));
  if (open == nullptr || close == nullptr || close < open) {
    return false;
  }
  if (!StatFields(begin, open).number(out.pid)) {
    return false;
  }
  out.comm_length = std::min(static_cast<std::size_t>(close - open - 1), sizeof(out.comm) - 1);
  std::memcpy(out.comm, open + 1, out.comm_length);
  // The fields after the name, numbered from 3 (the state) as the kernel's documentation does.
  StatFields fields(close + 1, end);
  out.state = fields.letter();
  if (out.state == 0) {
    return false;
  }
  int session = 0;
  const bool parsed =
      fields.number(out.ppid) && fields.number(out.pgrp) && fields.number(session) &&
      fields.number(out.tty_nr) && fields.number(out.tpgid) && fields.number(out.flags) &&
      fields.skip(4) && fields.number(out.utime) && fields.number(out.stime) && fields.skip(2) &&
      fields.number(out.priority) && fields.number(out.nice) && fields.number(out.num_threads) &&
      fields.skip(1) && fields.number(out.starttime) && fields.number(out.vsize) &&
      fields.number(out.rss_pages);
  if (!parsed) return false;
  // Fields 26 and 27 (start_code, end_code), then 48 and 49 (arg_start, arg_end); a shorter line
  // leaves them 0.
  std::uint64_t code[2] = {};
  std::uint64_t args[2] = {};
  if (fields.skip(1) && fields.number(code[0]) && fields.number(code[1]) && fields.skip(20) &&
      fields.number(args[0]) && fields.number(args[1])) {
    out.start_code = code[0];
    out.end_code = code[1];
    out.arg_start = args[0];
    out.arg_end = args[1];
  }
  return true;
}

int read_stat(const RootHandle& root, int pid, StatRecord& out) {
  char buffer[1024];
  const PidPath path = pid_path(pid, "stat");
  const long got = read_small_file(root, path.text, buffer, sizeof(buffer));
  if (got < 0) {
    return errno;
  }
  if (!parse_stat(std::string_view(buffer, static_cast<std::size_t>(got)), out)) {
    return EIO;
  }
  return 0;
}

StartTime start_time(const RootHandle& root, const StatRecord& stat) {
  const std::uint64_t ticks = root.clock_ticks_per_sec;
  return {root.boot_time_secs + stat.starttime / ticks,
          (stat.starttime % ticks) * 1'000'000 / ticks};
}

void remember_table_stats(const RootHandle& root, std::unique_ptr<StatRecord[]> records,
                          std::size_t count) {
  table_stats.root_generation = root.generation;
  table_stats.records = std::move(records);
  table_stats.count = count;
  table_stats.taken.assign(count, false);
  table_stats.used_at_ns = monotonic_ns();
  table_stats.cursor = 0;
  table_stats.untaken = count;
}

bool take_table_stat(const RootHandle& root, int pid, StatRecord& out) {
  auto& table = table_stats;
  if (table.count == 0) {
    return false;
  }
  const std::int64_t now = monotonic_ns();
  if (now - table.used_at_ns > kReuseWindowNs) {
    table = TableStats{};
    return false;
  }
  if (table.root_generation != root.generation) {
    return false;
  }
  std::size_t index = table.count;
  if (table.cursor < table.count && table.records[table.cursor].pid == pid) {
    index = table.cursor;
  } else {
    const StatRecord* begin = table.records.get();
    const StatRecord* end = begin + table.count;
    const StatRecord* found =
        std::lower_bound(begin, end, pid, [](const StatRecord& r, int p) { return r.pid < p; });
    if (found != end && found->pid == pid) {
      index = static_cast<std::size_t>(found - begin);
    }
  }
  if (index == table.count || table.taken[index]) {
    return false;
  }
  table.taken[index] = true;
  table.cursor = index + 1;
  table.used_at_ns = now;
  out = table.records[index];
  if (--table.untaken == 0) {
    table = TableStats{};
  }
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
      handed_off.record.pid != pid || monotonic_ns() - handed_off.at_ns > kHandOffWindowNs) {
    return false;
  }
  handed_off.present = false;
  out = handed_off.record;
  return true;
}

void hand_off_executable(const RootHandle& root, int pid, std::string_view path) {
  hand_off_text(handed_off_executable, root, pid, std::string(path));
}

bool take_handed_off_executable(const RootHandle& root, int pid, std::string& out) {
  return take_text(handed_off_executable, root, pid, out);
}

void keep_argument_block(const RootHandle& root, int pid, std::string block) {
  hand_off_text(kept_argument_block, root, pid, std::move(block));
}

bool take_argument_block(const RootHandle& root, int pid, std::string& out) {
  return take_text(kept_argument_block, root, pid, out);
}

}  // namespace kestrune::core::darwin::linux_impl
