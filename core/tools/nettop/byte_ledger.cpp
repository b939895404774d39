/*
 * Keeps per-process TCP byte totals that survive socket closes. Each update rebuilds the map of
 * entries from one sample: an entry carries over only when pid and start_ticks match, and each
 * socket's counters are matched by inode. Counters of sockets that vanished, or that went
 * backwards, are folded into retired, so a row is retired plus the current live counters. Between
 * updates, note_closed tops up a socket held or just retired at the last update with the kernel's
 * final counters. Processes missing from a sample are dropped.
 */
#include "byte_ledger.h"

#include <algorithm>

namespace kestrune::nettop {

namespace {

// Clamps at the maximum: max - 5 plus 10 gives max, not 4.
void add_saturating(std::uint64_t& total, std::uint64_t value) {
  total = (total > UINT64_MAX - value) ? UINT64_MAX : total + value;
}

}  // namespace

bool ByteLedger::tracks(std::int32_t pid) const {
  return entries_.count(pid) != 0;
}

std::vector<std::int32_t> ByteLedger::tracked_pids() const {
  std::vector<std::int32_t> pids;
  pids.reserve(entries_.size());
  for (const auto& [pid, entry] : entries_) {
    pids.push_back(pid);
  }
  return pids;
}

std::vector<ProcessTotals> ByteLedger::update(const std::vector<ProcessSockets>& sample) {
  std::unordered_map<std::int32_t, Entry> next;
  next.reserve(sample.size());
  std::vector<ProcessTotals> rows;

  for (const ProcessSockets& process : sample) {
    Entry entry;
    auto previous = entries_.find(process.pid);
    // A changed start time means the pid was reused, so the new process starts from a fresh entry
    // with zero totals.
    if (previous != entries_.end() && previous->second.start_ticks == process.start_ticks) {
      entry = std::move(previous->second);
    }
    entry.start_ticks = process.start_ticks;

    std::unordered_map<std::uint64_t, SocketBytes> live;
    live.reserve(process.sockets.size());
    // Only sockets retired by this update can be credited by later close notices. Older ones are
    // no longer matched.
    entry.just_retired.clear();
    for (const auto& [inode, bytes] : process.sockets) {
      auto known = entry.live.find(inode);
      if (known != entry.live.end()) {
        // A counter below the last one means the inode now names another socket.
        if (bytes.received < known->second.received || bytes.acked < known->second.acked) {
          add_saturating(entry.retired.received, known->second.received);
          add_saturating(entry.retired.acked, known->second.acked);
        }
        // Erasing matched inodes leaves in entry.live only the sockets this sample no longer
        // lists.
        entry.live.erase(known);
      }
      live[inode] = bytes;
    }
    // Sockets the process no longer holds keep their last counters.
    for (const auto& [inode, bytes] : entry.live) {
      add_saturating(entry.retired.received, bytes.received);
      add_saturating(entry.retired.acked, bytes.acked);
      entry.just_retired[inode] = bytes;
    }
    entry.live = std::move(live);

    // Totals start from the retired bytes, so closed sockets keep counting.
    ProcessTotals totals{process.pid, process.name, entry.retired.received, entry.retired.acked};
    for (const auto& [inode, bytes] : entry.live) {
      add_saturating(totals.bytes_in, bytes.received);
      add_saturating(totals.bytes_out, bytes.acked);
    }
    if (totals.bytes_in != 0 || totals.bytes_out != 0) {
      rows.push_back(std::move(totals));
    }
    // A process without traffic so far need not be remembered.
    if (entry.retired.received != 0 || entry.retired.acked != 0 || !entry.live.empty() ||
        !entry.just_retired.empty()) {
      next[process.pid] = std::move(entry);
    }
  }

  // Replacing the whole map drops every process the sample did not list.
  entries_ = std::move(next);
  std::sort(rows.begin(), rows.end(),
            [](const ProcessTotals& a, const ProcessTotals& b) { return a.pid < b.pid; });
  return rows;
}

// Closes for untracked pids are ignored.
void ByteLedger::note_closed(std::int32_t pid, std::uint64_t inode, const SocketBytes& last) {
  const auto entry = entries_.find(pid);
  if (entry == entries_.end()) {
    return;
  }
  if (const auto held = entry->second.live.find(inode); held != entry->second.live.end()) {
    // max keeps a live socket's counters from going down when the notice reports less than the
    // last sample.
    held->second.received = std::max(held->second.received, last.received);
    held->second.acked = std::max(held->second.acked, last.acked);
    return;
  }
  if (const auto gone = entry->second.just_retired.find(inode);
      gone != entry->second.just_retired.end()) {
    // Only the growth since retirement is added, and the stored counters move up with it. Retired
    // at 100 received, a notice of 150 adds 50, and a repeated 150 adds nothing.
    if (last.received > gone->second.received) {
      add_saturating(entry->second.retired.received, last.received - gone->second.received);
      gone->second.received = last.received;
    }
    if (last.acked > gone->second.acked) {
      add_saturating(entry->second.retired.acked, last.acked - gone->second.acked);
      gone->second.acked = last.acked;
    }
  }
}

}  // namespace kestrune::nettop
