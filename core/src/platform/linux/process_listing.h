// How a process-table read finds the processes of the root without listing it every time: the
// pid namespace hands out pids in ascending order (wrapping at its largest pid), and the root's
// loadavg tells the last one handed out, so the processes started since the last read can only
// hold pids between the last pid then and the last pid now. A read looks at those pids alone
// (a pidfd opens only for a process, never for a thread) and keeps every other pid of the last
// listing, less the processes found ended since. The root is still listed at least every ten
// seconds, for what the last pid cannot tell: a process given a pid of its choosing
// (checkpoint/restore), or more pids handed out between two reads than the namespace has.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrune::core::darwin::linux_impl {

// The last pid the namespace had handed out at the two table reads before this one.
struct HandedOutPids {
  std::uint64_t before_last_read = 0;
  std::uint64_t at_last_read = 0;
};

// What a table read does with the pids it kept: keep them as they are, look again at the pids in
// (from, to] and keep the others, or list the root anew.
struct ListingUpdate {
  enum class Kind { keep, probe, list };
  Kind kind = Kind::list;
  std::uint64_t from = 0;
  std::uint64_t to = 0;
};

// Looking at one pid costs about what listing one process does, so a read looks at no more pids
// than half the kept listing, or this many when that is more.
inline constexpr std::uint64_t kMinProbedPids = 64;

// The update of a kept listing of `listed` pids, for a read that finds `last_pid_now` as the last
// pid handed out. The pids from the read before the last one on are looked at: a fork hands out
// its pid before the new process can be found, so a process whose pid was handed out just before
// the last read may have been missed by it. A last pid that went back (the namespace wrapped, or
// it was set back) or that moved far lists the root anew.
ListingUpdate plan_listing_update(const HandedOutPids& before, std::uint64_t last_pid_now,
                                  std::size_t listed);

// How many times a process-table read listed the root, and how many pids reads looked at
// instead (for tests).
std::uint64_t root_listings_made();
std::uint64_t pids_probed();

}  // namespace kestrune::core::darwin::linux_impl
