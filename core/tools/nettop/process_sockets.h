// Attribution of TCP sockets to the processes that hold them, through /proc/PID/fd.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "byte_ledger.h"

namespace kestrune::nettop {

// A command name made fit for a row: commas, control characters and bytes that are not well-formed
// UTF-8 (a name cut inside a character, say) each become "_", so the reader never stops at a row.
std::string row_name(std::string_view raw);

// Finds which processes hold which TCP sockets. A full walk reads every descriptor of every
// process; between walks only the known holders are checked again. When a socket with traffic has
// no known holder, the processes most likely to hold it are read first: those that hold or lately
// held TCP sockets and those whose descriptor count grew at the last search; then, unless the
// kernel no longer lists the socket (its holder closed it after the counters were read), the new
// processes, then those whose descriptor count changed since they were last read. A socket none of
// them holds is looked for by a full walk only when it is still there at the next frame, and such
// walks come at most once every few frames. A full walk also runs after a fixed number of frames
// (to find descriptors that moved without changing any count). A socket found late is not short of
// bytes: its counters are the kernel's totals since it opened. A socket whose holders let go of it
// is most often closed: it is looked for again only if it is still there at the next frame. A
// socket made before a fork is held by both processes: whenever processes started since the last
// frame, those whose parent holds a socket are read, and so is the parent of each new holder.
class ProcessSocketTracker {
 public:
  explicit ProcessSocketTracker(const std::string& proc_root = "/proc");
  ~ProcessSocketTracker();
  ProcessSocketTracker(const ProcessSocketTracker&) = delete;
  ProcessSocketTracker& operator=(const ProcessSocketTracker&) = delete;

  // The sockets the kernel lists at the moment of the call; nothing when it cannot tell.
  using ListedNow = std::function<std::optional<std::unordered_set<std::uint64_t>>()>;

  // Lists every living process that holds one of the `tcp` sockets or that the ledger tracks,
  // with its start time, name and the counters of its sockets. Processes whose descriptors
  // cannot be read contribute no sockets; processes that end while read are left out.
  // `listed_now`, when given, tells which sockets are still there during a search.
  std::vector<ProcessSockets> collect(const std::unordered_map<std::uint64_t, SocketBytes>& tcp,
                                      const ByteLedger& ledger, const ListedNow& listed_now = {});

  // How many full walks have run.
  std::size_t full_walks() const { return full_walks_; }
  // How many searches compared the descriptor count of every process.
  std::size_t count_checks() const { return count_checks_; }

  // The processes known to hold the socket `inode` since the last collect.
  std::vector<std::int32_t> holders_of(std::uint64_t inode) const;

  // Whether the process `pid` that started at `start_ticks` still runs.
  bool is_running(std::int32_t pid, std::uint64_t start_ticks) const;

  static constexpr int kFramesPerFullWalk = 30;
  // The fewest frames from one full walk to one that looks for a socket the searches missed.
  static constexpr int kFramesBetweenSearchWalks = 5;
  // How long a process that held a TCP socket is read first by every search.
  static constexpr std::uint64_t kFramesAHolderStaysRecent = 30;
  static constexpr std::size_t kMaxOpenFdDirs = 256;

 private:
  struct Holder {
    std::int32_t pid;
    int fd;
  };

  // Reads every descriptor of every process.
  void walk(const std::unordered_map<std::uint64_t, SocketBytes>& tcp);
  // Reads the descriptors of the processes that hold or lately held TCP sockets or whose count grew
  // at the last search, then of the new ones, then of those whose descriptor count changed,
  // stopping once every socket with traffic that needs a holder has one or is no longer listed;
  // false when some are still without.
  bool search(const std::unordered_map<std::uint64_t, SocketBytes>& tcp,
              const ListedNow& listed_now);
  // Reads the processes started since the last look that are related to a holder by a fork: the
  // children of holders, and the parents of new holders (a socket made before a fork is held by
  // both). Skipped while no process started.
  void read_fork_relatives(const std::unordered_map<std::uint64_t, SocketBytes>& tcp);
  // Reads one process's descriptors and keeps its descriptor count.
  void read_and_count(std::int32_t pid, const std::unordered_map<std::uint64_t, SocketBytes>& tcp);
  // Takes the holders of sockets noted before they carried traffic, where they still hold them.
  void adopt_noted(const std::unordered_map<std::uint64_t, SocketBytes>& tcp);
  // The sockets with traffic that have no holder and that no full walk or lost holder excuses.
  std::unordered_set<std::uint64_t> unfound(
      const std::unordered_map<std::uint64_t, SocketBytes>& tcp) const;
  // Adds the holders among the descriptors of one process; returns the descriptors it has, or
  // nothing when its descriptor folder cannot be read.
  std::optional<std::uint32_t> read_holders(
      std::int32_t pid, const std::unordered_map<std::uint64_t, SocketBytes>& tcp);
  // Checks the known holders again; false when a full walk is needed.
  bool revalidate(const std::unordered_map<std::uint64_t, SocketBytes>& tcp);
  // Whether the holder's descriptor still names the socket.
  bool still_holds(const Holder& holder, std::uint64_t inode);
  // A kept handle on the process's descriptor folder; -1 when none can be kept.
  int fd_dir_of(std::int32_t pid);
  // Closes the kept handles of processes that hold no known socket any more.
  void close_unused_fd_dirs();

  int proc_ = -1;
  std::unordered_map<std::uint64_t, std::vector<Holder>> holders_;
  std::unordered_set<std::uint64_t> unowned_;  // sockets with traffic the last walk did not find
  // Sockets seen in a process's descriptors that the counters did not list when it was read
  // (cleared by every full walk).
  std::unordered_map<std::uint64_t, std::vector<Holder>> other_sockets_;
  // pid -> the last frame at which it held a TCP socket.
  std::unordered_map<std::int32_t, std::uint64_t> recent_holders_;
  // Processes whose descriptor count grew since the search before the last: one that opens short
  // connections over and over is read early at the next search, while its socket is still open.
  std::unordered_set<std::int32_t> count_grew_;
  // Sockets whose known holders no longer hold them at this frame.
  std::unordered_set<std::uint64_t> lost_;
  // Sockets with traffic that the last frame's search did not find.
  std::unordered_set<std::uint64_t> missed_;
  // The sockets of the last frame's counters, in ascending order.
  std::vector<std::uint64_t> last_inodes_;
  std::unordered_map<std::int32_t, int> fd_dirs_;  // pid -> handle on /proc/PID/fd
  // The processes listed at the last look for forks, and the last pid handed out then.
  std::unordered_set<std::int32_t> listed_pids_;
  std::string newest_pid_;
  // pid -> its descriptor count when its descriptors were last read; kept only where the size of
  // a descriptor folder counts its descriptors (Linux 6.2 and later).
  std::unordered_map<std::int32_t, std::uint32_t> fd_counts_;
  bool fd_folder_size_counts_ = false;
  std::uint64_t frames_ = 0;
  int frames_since_walk_ = 0;
  std::size_t full_walks_ = 0;
  std::size_t count_checks_ = 0;
};

}  // namespace kestrune::nettop
