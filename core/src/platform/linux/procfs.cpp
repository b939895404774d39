#include "platform/linux/procfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <limits>
#include <mutex>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrune::core::darwin::linux_impl {
namespace {

constexpr long kProcSuperMagic = 0x9fa0;

struct RootState {
  std::mutex mutex;
  std::string path = "/proc";
  std::shared_ptr<const RootHandle> handle;
  // Counts the changes of the root, so a thread can tell whether the root it saw last is current.
  std::atomic<std::uint64_t> changes{0};
};

// The root a thread saw last, and the count of root changes when it looked.
struct ThreadRoot {
  std::uint64_t changes = 0;
  std::shared_ptr<const RootHandle> handle;
};
thread_local ThreadRoot thread_root;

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

// A stat line is parsed from a copy followed by this many newlines: the end of the text ends the
// line as a newline would, every field is followed by a byte that is no digit, and a block of
// bytes may be read from anywhere in the text.
constexpr std::size_t kLinePadding = kStatParseRoom;
// Texts up to this long are copied to the stack (a stat line is about 300 bytes, 1,200 at most).
constexpr std::size_t kLongestStackLine = 2048;

// Where the blanks and newlines lie in 64 bytes of a stat line: bit i stands for byte i.
struct ByteClasses {
  std::uint64_t blanks = 0;
  std::uint64_t newlines = 0;
};

ByteClasses classify_bytes_portable(const char* bytes) {
  ByteClasses classes;
  for (unsigned i = 0; i < 64; ++i) {
    classes.blanks |= static_cast<std::uint64_t>(bytes[i] == ' ') << i;
    classes.newlines |= static_cast<std::uint64_t>(bytes[i] == '\n') << i;
  }
  return classes;
}

#if defined(__SSE2__)
ByteClasses classify_bytes_sse2(const char* bytes) {
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i newline = _mm_set1_epi8('\n');
  const auto masks = [&](int at) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    return ByteClasses{static_cast<std::uint64_t>(static_cast<std::uint32_t>(
                           _mm_movemask_epi8(_mm_cmpeq_epi8(chunk, blank))))
                           << at,
                       static_cast<std::uint64_t>(static_cast<std::uint32_t>(
                           _mm_movemask_epi8(_mm_cmpeq_epi8(chunk, newline))))
                           << at};
  };
  const ByteClasses a = masks(0);
  const ByteClasses b = masks(16);
  const ByteClasses c = masks(32);
  const ByteClasses d = masks(48);
  return {a.blanks | b.blanks | c.blanks | d.blanks,
          a.newlines | b.newlines | c.newlines | d.newlines};
}
#endif

using ClassifyBytes = ByteClasses (*)(const char*);

unsigned count_bits(std::uint64_t bits) {
  bits -= (bits >> 1) & 0x5555555555555555ull;
  bits = (bits & 0x3333333333333333ull) + ((bits >> 2) & 0x3333333333333333ull);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<unsigned>((bits * 0x0101010101010101ull) >> 56);
}

// The fields after the command name the parse reads, numbered from 3 (the state) as the kernel's
// documentation does: 3 to 9, 14, 15, 18 to 20, 22 to 24, 26, 27, 48 and 49.
constexpr int kLastStatField = 49;
constexpr std::uint64_t kReadStatFields = [] {
  std::uint64_t fields = 0;
  for (const int field : {3, 4, 5, 6, 7, 8, 9, 14, 15, 18, 19, 20, 22, 23, 24, 26, 27, 48, 49}) {
    fields |= std::uint64_t{1} << field;
  }
  return fields;
}();

// The fields of a stat line after the command name are the runs of bytes between blanks (one or
// more), up to the line's first newline. Finds where fields 3 to kLastStatField begin, 64 bytes
// at a time: a field begins at a byte that is no blank and follows one (the byte just before
// `from`, the name's ')', counts as one). Sets begins[n] for every field n the parse reads (and
// others beside them) that the line has; returns the number of the line's last field, at most
// kLastStatField. `from` lies in a padded copy (see kLinePadding) at or before its text's end.
template <ClassifyBytes classify>
int find_fields(const char* from, const char** begins) {
  int last = 2;
  std::uint64_t blank_before = 1;
  for (const char* block = from;; block += 64) {
    const ByteClasses classes = classify(block);
    // Only the bytes before the first newline belong to the line.
    const std::uint64_t in_line =
        classes.newlines != 0 ? (classes.newlines & (0 - classes.newlines)) - 1 : ~std::uint64_t{0};
    std::uint64_t starts = ~classes.blanks & ((classes.blanks << 1) | blank_before) & in_line;
    // A block holds at most 32 field starts.
    const unsigned count = count_bits(starts);
    if (((kReadStatFields >> (last + 1)) & ((std::uint64_t{1} << count) - 1)) != 0) {
      for (int field = last + 1; starts != 0; starts &= starts - 1) {
        begins[field++] = block + __builtin_ctzll(starts);
      }
    }
    last += static_cast<int>(count);
    if (last >= kLastStatField) return kLastStatField;
    if (classes.newlines != 0) return last;
    blank_before = classes.blanks >> 63;
  }
}

// The value of the first `count` (1 to 8) digits of `bytes`, 8 bytes from which '0' was taken
// off each.
[[gnu::always_inline]] inline std::uint64_t digits_value(std::uint64_t bytes, unsigned count) {
  // The digits move to the top, after as many zeros as make eight (the first byte is the most
  // significant digit), then neighbours are joined: pairs, fours, all eight.
  std::uint64_t value = bytes << (64 - 8 * count);
  value = value * 10 + (value >> 8);
  return ((value & 0x000000FF000000FFull) * (100 + (1'000'000ull << 32)) +
          ((value >> 16) & 0x000000FF000000FFull) * (1 + (10'000ull << 32))) >>
         32;
}

// Reads the field at `at` as a whole decimal number within `Int`'s range (a sign only where `Int`
// has one): its digits must run to a blank, a newline or `also`. False otherwise. `at` lies in a
// padded copy (see kLinePadding).
template <typename Int>
[[gnu::always_inline]] inline bool parse_field(const char* at, Int& out, char also = '\n') {
  static constexpr std::uint64_t kPowersOfTen[8] = {1,      10,      100,       1'000,
                                                    10'000, 100'000, 1'000'000, 10'000'000};
  bool negative = false;
  if constexpr (std::is_signed_v<Int>) {
    if (*at == '-') {
      negative = true;
      ++at;
    }
  }
  const char* const digits = at;
  std::uint64_t value = 0;
  bool long_run = false;
  // Eight bytes at a time: the digits run to the first byte whose value less '0' is above 9 (a
  // byte below '0' borrows only from the bytes after it).
  for (;;) {
    std::uint64_t bytes;
    std::memcpy(&bytes, at, sizeof bytes);
    bytes -= 0x3030303030303030ull;
    const std::uint64_t above_nine =
        ((bytes + 0x7676767676767676ull) | bytes) & 0x8080808080808080ull;
    if (above_nine == 0) {
      value = value * 100'000'000 + digits_value(bytes, 8);
      at += 8;
      long_run = true;
      continue;
    }
    const auto count = static_cast<unsigned>(__builtin_ctzll(above_nine)) / 8;
    if (count != 0) value = value * kPowersOfTen[count] + digits_value(bytes, count);
    at += count;
    break;
  }
  if (at == digits || (*at != ' ' && *at != '\n' && *at != also)) return false;
  // Nineteen digits always fit in 64 bits; a longer run is read again with a check at each step.
  if (long_run && at - digits > 19) {
    value = 0;
    for (const char* digit = digits; digit != at; ++digit) {
      if (__builtin_mul_overflow(value, 10u, &value) ||
          __builtin_add_overflow(value, static_cast<unsigned>(*digit - '0'), &value)) {
        return false;
      }
    }
  }
  const auto largest = static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
  if (largest < UINT64_MAX && value > largest + (negative ? 1u : 0u)) return false;
  out = static_cast<Int>(negative ? 0 - value : value);
  return true;
}

// Parses the `size` bytes of a stat text at `begin`, a padded copy (see kLinePadding).
template <ClassifyBytes classify>
bool parse_stat_line(const char* begin, std::size_t size, StatRecord& out) {
  const auto* open = static_cast<const char*>(std::memchr(begin, '(', size));
  // The command name may hold any byte, ')' too: it ends at the line's last ')'.
  const auto* close = static_cast<const char*>(::memrchr(begin, ')', size));
  if (open == nullptr || close == nullptr || close < open) {
    return false;
  }
  // The pid, after any blanks, up to the name's '('.
  const char* pid = begin;
  while (*pid == ' ') ++pid;
  if (!parse_field(pid, out.pid, '(')) return false;
  out.comm_length = std::min(static_cast<std::size_t>(close - open - 1), sizeof(out.comm) - 1);
  std::memcpy(out.comm, open + 1, out.comm_length);
  // Field n begins at at[n]; a block of 64 bytes may hold 32 fields past the last one read.
  const char* at[kLastStatField + 1 + 32];
  const int fields = find_fields<classify>(close + 1, at);
  // The state is a single byte.
  if (fields < 3 || (at[3][1] != ' ' && at[3][1] != '\n')) return false;
  out.state = *at[3];
  if (out.state == 0) return false;
  int session = 0;
  if (fields < 24 || !parse_field(at[4], out.ppid) || !parse_field(at[5], out.pgrp) ||
      !parse_field(at[6], session) || !parse_field(at[7], out.tty_nr) ||
      !parse_field(at[8], out.tpgid) || !parse_field(at[9], out.flags) ||
      !parse_field(at[14], out.utime) || !parse_field(at[15], out.stime) ||
      !parse_field(at[18], out.priority) || !parse_field(at[19], out.nice) ||
      !parse_field(at[20], out.num_threads) || !parse_field(at[22], out.starttime) ||
      !parse_field(at[23], out.vsize) || !parse_field(at[24], out.rss_pages)) {
    return false;
  }
  // Fields 26 and 27 (start_code, end_code), then 48 and 49 (arg_start, arg_end); a shorter line
  // leaves them 0.
  std::uint64_t code[2] = {};
  std::uint64_t args[2] = {};
  if (fields >= 49 && parse_field(at[26], code[0]) && parse_field(at[27], code[1]) &&
      parse_field(at[48], args[0]) && parse_field(at[49], args[1])) {
    out.start_code = code[0];
    out.end_code = code[1];
    out.arg_start = args[0];
    out.arg_end = args[1];
  }
  return true;
}

template <ClassifyBytes classify>
bool parse_stat_with(std::string_view text, StatRecord& out) {
  out = StatRecord{};
  if (text.empty()) return false;
  char stack_line[kLongestStackLine + kLinePadding];
  std::string long_line;
  char* line = stack_line;
  if (text.size() > kLongestStackLine) {
    long_line.resize(text.size() + kLinePadding);
    line = long_line.data();
  }
  std::memcpy(line, text.data(), text.size());
  std::memset(line + text.size(), '\n', kLinePadding);
  return parse_stat_line<classify>(line, text.size(), out);
}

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
  TaskStat record;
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
// The last record of a table, taken as the table was let go.
thread_local StatRecord last_table_stat;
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
  state.changes.fetch_add(1, std::memory_order_release);
}

std::int64_t monotonic_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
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

const RootHandle& this_thread_root() {
  ThreadRoot& seen = thread_root;
  // A change counted before the handle is taken is seen again at the next call; one counted after
  // makes the next call look again.
  const std::uint64_t changes = root_state().changes.load(std::memory_order_acquire);
  if (seen.handle == nullptr || seen.changes != changes) {
    seen.handle = root_handle();
    seen.changes = changes;
  }
  return *seen.handle;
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

long read_executable_link(const RootHandle& root, int pid, char* buffer, std::size_t size,
                          int thread) {
  if (root.fd < 0) {
    errno = ESRCH;
    return -1;
  }
  const PidPath path = process_file_path(pid, thread, "exe");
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
#if defined(__SSE2__)
  return parse_stat_with<classify_bytes_sse2>(text, out);
#else
  return parse_stat_with<classify_bytes_portable>(text, out);
#endif
}

bool parse_stat_in_buffer(char* buffer, std::size_t size, StatRecord& out) {
  out = StatRecord{};
  if (size == 0) return false;
  std::memset(buffer + size, '\n', kLinePadding);
#if defined(__SSE2__)
  return parse_stat_line<classify_bytes_sse2>(buffer, size, out);
#else
  return parse_stat_line<classify_bytes_portable>(buffer, size, out);
#endif
}

bool parse_stat_portable(std::string_view text, StatRecord& out) {
  return parse_stat_with<classify_bytes_portable>(text, out);
}

namespace {

// Reads and parses the stat file at `relative`; 0 or the errno value.
int read_stat_file(const RootHandle& root, const char* relative, StatRecord& out) {
  constexpr std::size_t kLargestRead = 1024;
  char buffer[kLargestRead + kStatParseRoom];
  const long got = read_small_file(root, relative, buffer, kLargestRead);
  if (got < 0) {
    return errno;
  }
  if (!parse_stat_in_buffer(buffer, static_cast<std::size_t>(got), out)) {
    return EIO;
  }
  return 0;
}

bool is_zombie_state(char state) {
  return state == 'Z' || state == 'X' || state == 'x';
}

}  // namespace

int read_stat(const RootHandle& root, int pid, StatRecord& out) {
  const PidPath path = pid_path(pid, "stat");
  const int error = read_stat_file(root, path.text, out);
  if (error == 0) take_live_thread_facts(root, pid, out);
  return error;
}

void take_live_thread_facts(const RootHandle& root, int pid, StatRecord& record) {
  // The count of threads still holds the main thread; a zombie whose threads all ended has one.
  if (record.state != 'Z' || record.num_threads <= 1) return;
  const PidPath tasks = pid_path(pid, "task");
  const DirHandle dir = open_dir_below(root, tasks.text);
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir.get())) {
    int tid = 0;
    if (!parse_whole_number(std::string_view(entry->d_name), tid) || tid <= 0 || tid == pid) {
      continue;
    }
    StatRecord thread;
    const PidPath path = process_file_path(pid, tid, "stat");
    if (read_stat_file(root, path.text, thread) != 0 || is_zombie_state(thread.state)) continue;
    record.state = thread.state;
    record.vsize = thread.vsize;
    record.rss_pages = thread.rss_pages;
    record.start_code = thread.start_code;
    record.end_code = thread.end_code;
    record.arg_start = thread.arg_start;
    record.arg_end = thread.arg_end;
    record.live_thread = tid;
    return;
  }
}

int stand_in_thread(const RootHandle& root, int pid) {
  StatRecord stat;
  return read_stat(root, pid, stat) == 0 ? stat.live_thread : 0;
}

PidPath process_file_path(int pid, int thread, std::string_view leaf) {
  if (thread == 0) return pid_path(pid, leaf);
  std::string below = "task/" + std::to_string(thread);
  if (!leaf.empty()) below.append("/").append(leaf);
  return pid_path(pid, below);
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

const StatRecord* take_table_stat(const RootHandle& root, int pid, std::int64_t& taken_at_ns) {
  auto& table = table_stats;
  if (table.count == 0) {
    return nullptr;
  }
  const std::int64_t now = monotonic_ns();
  if (now - table.used_at_ns > kReuseWindowNs) {
    table = TableStats{};
    return nullptr;
  }
  if (table.root_generation != root.generation) {
    return nullptr;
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
    return nullptr;
  }
  table.taken[index] = true;
  table.cursor = index + 1;
  table.used_at_ns = now;
  taken_at_ns = now;
  if (--table.untaken == 0) {
    last_table_stat = table.records[index];
    table = TableStats{};
    return &last_table_stat;
  }
  return &table.records[index];
}

TaskStat task_stat_of(const StatRecord& record) {
  return {record.pid,         record.utime, record.stime,    record.priority,
          record.num_threads, record.vsize, record.rss_pages};
}

void hand_off_stat(const RootHandle& root, const StatRecord& record, std::int64_t read_at_ns) {
  handed_off.root_generation = root.generation;
  handed_off.present = true;
  handed_off.record = task_stat_of(record);
  handed_off.at_ns = read_at_ns;
}

bool take_handed_off_stat(const RootHandle& root, int pid, TaskStat& out) {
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
