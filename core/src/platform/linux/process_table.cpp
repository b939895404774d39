// sysctl: the process table (KERN_PROC_ALL) and the argument block (KERN_PROCARGS2) from procfs.
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/darwin_api.h"
#include "platform/linux/held_files.h"
#include "platform/linux/process_listing.h"
#include "platform/linux/procfs.h"

namespace kestrune::core::darwin {
namespace {

// Parses a directory name made of digits only; -1 for any other name.
int pid_of_name(const char* name) {
  int value = 0;
  if (*name == '\0') {
    return -1;
  }
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || value > 214748363) {
      return -1;
    }
    value = value * 10 + (*p - '0');
  }
  return value;
}

// Where the record length and the name sit in a getdents64 record (after a 64-bit inode and
// offset).
constexpr std::size_t kDirentReclenOffset = 16;
constexpr std::size_t kDirentNameOffset = 19;
// Room per listed entry: a record of a pid of up to ten digits takes at most 32 bytes, the root's
// other names a little more.
constexpr std::size_t kListingBytesPerEntry = 40;
constexpr std::size_t kMinListingBuffer = 64 * 1024;
// A listing buffer this many times larger than the table needs is made smaller.
constexpr std::size_t kListingShrinkFactor = 4;

// The buffer the root is listed into, one for the whole process: a buffer per worker thread
// would keep the room of the largest table each ever listed, many times over. A capture lists the
// root once, so listings seldom wait for each other.
struct ListingBuffer {
  std::mutex mutex;
  std::vector<std::uint64_t> words;  // 8-byte aligned records
  // How many pids the last listing found.
  std::size_t last_count = 0;
  // The pids of the last read of a root that tells its last pid, less those found ended since,
  // with the last pids handed out at that read and the one before. The next read takes them in
  // place of a listing and looks only at the pids handed out since (see process_listing.h); the
  // root is still listed at least every kMaxListingReuse.
  std::uint64_t listed_generation = 0;
  std::uint64_t listed_serial = 0;
  std::uint64_t next_serial = 0;
  linux_impl::HandedOutPids handed_out;
  std::chrono::steady_clock::time_point listed_at;
  bool listed_reusable = false;
  std::vector<int> listed;
  // The processes one look at the pids handed out found, kept from read to read for its room.
  std::vector<int> found;
};
constexpr std::chrono::seconds kMaxListingReuse{10};
std::atomic<std::uint64_t> listings_made{0};
std::atomic<std::uint64_t> probed_pid_count{0};

ListingBuffer& listing_buffer() {
  // Never destroyed: worker threads may still list while the process exits.
  static auto* buffer = new ListingBuffer;
  return *buffer;
}

// Replaces the pids in (from, to] of `listed` (ascending) with the processes that hold one of them
// now: a pidfd opens for a process (running or a zombie) and never for a thread. False, with
// `listed` unchanged, when a pid cannot be told (no pidfds on this kernel, no descriptor left).
bool probe_handed_out_pids(std::vector<int>& listed, std::vector<int>& found, std::uint64_t from,
                           std::uint64_t to) {
  if (to > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return false;
  found.clear();
  for (auto pid = static_cast<int>(from) + 1; pid <= static_cast<int>(to); ++pid) {
    const long fd = ::syscall(SYS_pidfd_open, pid, 0u);
    if (fd >= 0) {
      ::close(static_cast<int>(fd));
      found.push_back(pid);
    } else if (errno != ESRCH && errno != ENOENT && errno != EINVAL) {
      return false;
    }
  }
  probed_pid_count += to - from;
  const auto first = std::upper_bound(listed.begin(), listed.end(), static_cast<int>(from));
  const auto last = std::upper_bound(first, listed.end(), static_cast<int>(to));
  const auto at = listed.erase(first, last);
  listed.insert(at, found.begin(), found.end());
  return true;
}

// The pids listed in the root, ascending, and the serial of the listing they come from (0 when
// it cannot be reused); false with errno when the root cannot be listed. The listing is read
// into one buffer sized from the previous one, so a table of any size takes about two reads.
bool list_pids(const linux_impl::RootHandle& root, std::vector<int>& pids, std::uint64_t& serial) {
  pids.clear();
  serial = 0;
  ListingBuffer& listing = listing_buffer();
  std::uint64_t last_pid = 0;
  const bool knows_last_pid = linux_impl::read_last_pid(root, last_pid);
  const auto now = std::chrono::steady_clock::now();
  // The last pid at the read before, when the listing kept from it can be built on.
  std::uint64_t last_pid_before = last_pid;
  {
    std::lock_guard lock(listing.mutex);
    if (knows_last_pid && listing.listed_reusable && listing.listed_generation == root.generation &&
        now - listing.listed_at < kMaxListingReuse) {
      const linux_impl::ListingUpdate update =
          linux_impl::plan_listing_update(listing.handed_out, last_pid, listing.listed.size());
      using Kind = linux_impl::ListingUpdate::Kind;
      if (update.kind == Kind::keep ||
          (update.kind == Kind::probe &&
           probe_handed_out_pids(listing.listed, listing.found, update.from, update.to))) {
        if (update.kind == Kind::probe) listing.listed_serial = ++listing.next_serial;
        listing.handed_out = {listing.handed_out.at_last_read, last_pid};
        pids = listing.listed;
        serial = listing.listed_serial;
        return true;
      }
      if (listing.handed_out.at_last_read <= last_pid) {
        last_pid_before = listing.handed_out.at_last_read;
      }
    }
  }
  int dir = linux_impl::open_below(root, ".", O_RDONLY | O_DIRECTORY);
  if (dir < 0 && errno == EMFILE) {
    // The open-file limit was lowered under what the held files take: give them back (the read
    // that follows holds what the new limit leaves room for) and try once more.
    linux_impl::release_held_files();
    dir = linux_impl::open_below(root, ".", O_RDONLY | O_DIRECTORY);
  }
  if (dir < 0) {
    return false;
  }
  std::lock_guard lock(listing.mutex);
  const std::size_t last_count = listing.last_count;
  pids.reserve(last_count + last_count / 8);
  std::vector<std::uint64_t>& buffer = listing.words;
  const std::size_t wanted =
      std::max(kMinListingBuffer, (last_count + last_count / 4) * kListingBytesPerEntry);
  const std::size_t words = wanted / sizeof(std::uint64_t) + 1;
  if (buffer.size() < words) {
    buffer.assign(words, 0);
  } else if (buffer.size() > words * kListingShrinkFactor) {
    // The table shrank far below the size the buffer was made for (a large load ended).
    buffer = std::vector<std::uint64_t>(words);
  }
  const auto* bytes = reinterpret_cast<const char*>(buffer.data());
  for (;;) {
    long got;
    do {
      got = ::syscall(SYS_getdents64, dir, buffer.data(), buffer.size() * sizeof(std::uint64_t));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      const int error = errno;
      ::close(dir);
      errno = error;
      return false;
    }
    if (got == 0) break;
    for (std::size_t offset = 0; offset < static_cast<std::size_t>(got);) {
      unsigned short length = 0;
      std::memcpy(&length, bytes + offset + kDirentReclenOffset, sizeof(length));
      const int pid = pid_of_name(bytes + offset + kDirentNameOffset);
      if (pid > 0) {
        pids.push_back(pid);
      }
      if (length == 0) break;
      offset += length;
    }
  }
  ::close(dir);
  ++listings_made;
  listing.last_count = pids.size();
  if (!std::is_sorted(pids.begin(), pids.end())) {
    std::sort(pids.begin(), pids.end());
  }
  // The last pid was read before the listing began: a pid handed out since then may or may not
  // be listed, and is looked at by the next read.
  listing.listed_reusable = knows_last_pid;
  listing.listed_generation = root.generation;
  listing.handed_out = {last_pid_before, last_pid};
  listing.listed_at = now;
  listing.listed_serial = ++listing.next_serial;
  if (knows_last_pid) {
    listing.listed = pids;
    serial = listing.listed_serial;
  } else {
    listing.listed = std::vector<int>();
  }
  return true;
}

// Drops the pids whose process a read found ended (ascending) from the listing they came from,
// unless the root was listed again since.
void forget_ended_pids(std::uint64_t serial, const std::vector<int>& ended) {
  if (serial == 0 || ended.empty()) return;
  ListingBuffer& listing = listing_buffer();
  std::lock_guard lock(listing.mutex);
  if (listing.listed_serial != serial) return;
  std::vector<int>& listed = listing.listed;
  auto gone = ended.begin();
  listed.erase(std::remove_if(listed.begin(), listed.end(),
                              [&](int pid) {
                                while (gone != ended.end() && *gone < pid) ++gone;
                                return gone != ended.end() && *gone == pid;
                              }),
               listed.end());
}

// The pids a size probe listed, kept on its thread for the read that follows it, so one capture
// lists the root once (a process started in between is seen at the next read).
struct ProbedPids {
  std::uint64_t root_generation = 0;
  std::chrono::steady_clock::time_point at;
  bool present = false;
  std::vector<int> pids;
  std::uint64_t serial = 0;
};
thread_local ProbedPids probed_pids;
constexpr std::chrono::seconds kProbeWindow{1};

bool take_probed_pids(const linux_impl::RootHandle& root, std::vector<int>& pids,
                      std::uint64_t& serial) {
  ProbedPids& probed = probed_pids;
  if (!std::exchange(probed.present, false) || probed.root_generation != root.generation ||
      std::chrono::steady_clock::now() - probed.at > kProbeWindow) {
    return false;
  }
  pids.swap(probed.pids);
  serial = probed.serial;
  return true;
}

int process_table(void* oldp, std::size_t* oldlenp) {
  const auto root = linux_impl::root_handle();
  std::vector<int> pids;
  std::uint64_t serial = 0;
  if (oldp == nullptr) {
    if (!list_pids(*root, pids, serial)) {
      return -1;
    }
    // Room for growth, as the kernel leaves it, so a process started before the read fits.
    const std::size_t rows = pids.size() + pids.size() / 8 + 32;
    *oldlenp = rows * KINFO_PROC_SIZE;
    probed_pids = ProbedPids{root->generation, std::chrono::steady_clock::now(), true,
                             std::move(pids), serial};
    return 0;
  }
  if (!take_probed_pids(*root, pids, serial) && !list_pids(*root, pids, serial)) {
    return -1;
  }
  const std::size_t capacity = *oldlenp / KINFO_PROC_SIZE;
  auto stats = std::make_unique<linux_impl::StatRecord[]>(pids.size());
  std::vector<int> ended;
  const std::size_t count = linux_impl::read_table_stats(*root, pids, stats.get(), &ended);
  forget_ended_pids(serial, ended);
  if (count > capacity) {
    errno = ENOMEM;
    return -1;
  }
  auto* out = static_cast<unsigned char*>(oldp);
  std::memset(out, 0, count * KINFO_PROC_SIZE);
  for (std::size_t i = 0; i < count; ++i) {
    unsigned char* record = out + i * KINFO_PROC_SIZE;
    const std::int32_t pid = stats[i].pid;
    const std::int32_t ppid = stats[i].ppid;
    std::memcpy(record + KINFO_P_PID_OFFSET, &pid, sizeof(pid));
    std::memcpy(record + KINFO_P_COMM_OFFSET, stats[i].comm,
                std::min(stats[i].comm_length, KINFO_P_COMM_SIZE - 1));
    std::memcpy(record + KINFO_E_PPID_OFFSET, &ppid, sizeof(ppid));
  }
  *oldlenp = count * KINFO_PROC_SIZE;
  linux_impl::remember_table_stats(*root, std::move(stats), count);
  return 0;
}

// Builds the argument block: count, executable path, NUL padding, NUL-terminated arguments.
bool argument_block(int pid, std::string& block) {
  const auto root = linux_impl::root_handle();
  std::string arguments;
  const linux_impl::PidPath cmdline = linux_impl::pid_path(pid, "cmdline");
  if (!linux_impl::read_whole_file(*root, cmdline.text, arguments)) {
    return false;
  }
  // The main thread's file is empty for kernel threads and zombies, and for a process whose main
  // thread left: a live thread of that one still shows its arguments.
  int thread = 0;
  if (arguments.empty()) {
    thread = linux_impl::stand_in_thread(*root, pid);
    const linux_impl::PidPath through_thread =
        linux_impl::process_file_path(pid, thread, "cmdline");
    if (thread == 0 || !linux_impl::read_whole_file(*root, through_thread.text, arguments) ||
        arguments.empty()) {
      errno = EINVAL;
      return false;
    }
  }
  if (arguments.back() != '\0') {
    arguments.push_back('\0');
  }
  const auto argc = static_cast<std::int32_t>(std::count(arguments.begin(), arguments.end(), '\0'));

  // The path query that usually comes just before has read the link already.
  std::string exe;
  if (!linux_impl::take_handed_off_executable(*root, pid, exe)) {
    char link[PROC_PIDPATHINFO_MAXSIZE];
    const long length = linux_impl::read_executable_link(*root, pid, link, sizeof(link), thread);
    if (length > 0) {
      exe.assign(link, static_cast<std::size_t>(length));
    }
  }

  block.assign(sizeof(argc), '\0');
  std::memcpy(block.data(), &argc, sizeof(argc));
  block.append(exe);
  block.push_back('\0');
  while (block.size() % sizeof(void*) != 0) {
    block.push_back('\0');
  }
  block.append(arguments);
  return true;
}

int process_arguments_block(int pid, void* oldp, std::size_t* oldlenp) {
  const auto root = linux_impl::root_handle();
  std::string block;
  // A size probe builds the block and keeps it for the read that follows, as the kernel would
  // answer both from one look at the process.
  if (oldp == nullptr || !linux_impl::take_argument_block(*root, pid, block)) {
    if (!argument_block(pid, block)) {
      return -1;
    }
  }
  if (oldp == nullptr) {
    *oldlenp = block.size() + 1024;
    linux_impl::keep_argument_block(*root, pid, std::move(block));
    return 0;
  }
  if (block.size() > *oldlenp) {
    errno = ENOMEM;
    return -1;
  }
  std::memcpy(oldp, block.data(), block.size());
  *oldlenp = block.size();
  return 0;
}

}  // namespace

namespace linux_impl {
ListingUpdate plan_listing_update(const HandedOutPids& before, std::uint64_t last_pid_now,
                                  std::size_t listed) {
  using Kind = ListingUpdate::Kind;
  if (before.at_last_read < before.before_last_read || last_pid_now < before.at_last_read) {
    return {Kind::list};
  }
  if (last_pid_now == before.before_last_read) return {Kind::keep};
  if (last_pid_now - before.before_last_read >
      std::max<std::uint64_t>(kMinProbedPids, listed / 2)) {
    return {Kind::list};
  }
  return {Kind::probe, before.before_last_read, last_pid_now};
}

std::uint64_t root_listings_made() {
  return listings_made.load();
}

std::uint64_t pids_probed() {
  return probed_pid_count.load();
}
}  // namespace linux_impl

int sysctl(const int* name, unsigned namelen, void* oldp, std::size_t* oldlenp, const void* newp,
           std::size_t newlen) {
  if (name == nullptr || oldlenp == nullptr || newp != nullptr || newlen != 0 || namelen != 3 ||
      name[0] != CTL_KERN) {
    errno = EINVAL;
    return -1;
  }
  if (name[1] == KERN_PROC && name[2] == KERN_PROC_ALL) {
    return process_table(oldp, oldlenp);
  }
  if (name[1] == KERN_PROCARGS2) {
    return process_arguments_block(name[2], oldp, oldlenp);
  }
  errno = EINVAL;
  return -1;
}

}  // namespace kestrune::core::darwin
