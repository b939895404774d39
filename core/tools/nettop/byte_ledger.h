// Per-process TCP byte totals that never go down while a process lives.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrune::nettop {

// The kernel's byte counters of one TCP socket.
struct SocketBytes {
  std::uint64_t received = 0;
  std::uint64_t acked = 0;

  friend bool operator==(const SocketBytes&, const SocketBytes&) = default;
};

// One living process as seen in one sample: its identity and the TCP sockets it holds.
struct ProcessSockets {
  std::int32_t pid = 0;
  std::uint64_t start_ticks = 0;
  std::string name;
  std::vector<std::pair<std::uint64_t, SocketBytes>> sockets;  // (socket inode, counters)
};

// One output row: the byte totals of one process.
struct ProcessTotals {
  std::int32_t pid = 0;
  std::string name;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;

  friend bool operator==(const ProcessTotals&, const ProcessTotals&) = default;
};

// Folds samples of per-socket counters into per-process totals that keep the bytes of closed
// sockets.
class ByteLedger {
 public:
  // Whether the process is tracked, so a sample must list it even when it holds no socket now.
  bool tracks(std::int32_t pid) const;
  // Every tracked process.
  std::vector<std::int32_t> tracked_pids() const;

  // Takes one complete sample (every living process that holds a TCP socket or is tracked) and
  // returns the totals of every process with traffic, in ascending pid order. Processes missing
  // from the sample have ended and are forgotten; a changed start time is a new process.
  std::vector<ProcessTotals> update(const std::vector<ProcessSockets>& sample);

  // Takes the last counters the kernel reported for a socket of `pid` that closed: for a socket
  // still held at the last sample they replace its counters there, for one that the last sample
  // retired the bytes it moved since are added. Other sockets are unknown here and left alone.
  void note_closed(std::int32_t pid, std::uint64_t inode, const SocketBytes& last);

 private:
  struct Entry {
    std::uint64_t start_ticks = 0;
    std::unordered_map<std::uint64_t, SocketBytes> live;
    SocketBytes retired;
    // The sockets the last sample retired, with the counters they were retired with.
    std::unordered_map<std::uint64_t, SocketBytes> just_retired;
  };
  std::unordered_map<std::int32_t, Entry> entries_;
};

}  // namespace kestrune::nettop
