// Network-statistics tool: prints per-process TCP byte counters in logging mode, one frame every
// -s seconds, as "time,,bytes_in,bytes_out,sampled_unix_ms=N" (N: when the counters were read, in
// milliseconds since the Unix epoch) followed by one "time,name.pid,in,out," row per process with
// traffic.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "byte_ledger.h"
#include "process_sockets.h"
#include "tcp_counters.h"

namespace {

using kestrune::nettop::ByteLedger;
using kestrune::nettop::ClosedSocket;
using kestrune::nettop::ProcessSockets;
using kestrune::nettop::ProcessSocketTracker;
using kestrune::nettop::ProcessTotals;
using kestrune::nettop::TcpActivity;
using kestrune::nettop::TcpCloseWatch;
using kestrune::nettop::TcpCounterSource;

// What the command line asks for.
struct Options {
  long interval_secs = 1;
  long samples = 0;  // 0: until stopped
};

constexpr const char* kUsage = "usage: nettop -P -x -J bytes_in,bytes_out -L samples -s seconds\n";

bool parse_count(const char* text, long minimum, long& out) {
  std::string_view view(text);
  long value = 0;
  auto [ptr, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (error != std::errc() || ptr != view.data() + view.size() || value < minimum) {
    return false;
  }
  out = value;
  return true;
}

bool parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "-P" || arg == "-x") {
      continue;
    }
    if (i + 1 >= argc) {
      return false;
    }
    const char* value = argv[++i];
    if (arg == "-J") {
      // Only the two byte columns exist; the order of the row is fixed.
      if (std::string_view(value) != "bytes_in,bytes_out") {
        return false;
      }
    } else if (arg == "-L") {
      if (!parse_count(value, 0, options.samples)) {
        return false;
      }
    } else if (arg == "-s") {
      if (!parse_count(value, 1, options.interval_secs)) {
        return false;
      }
    } else {
      return false;
    }
  }
  return true;
}

// The wall-clock time of day of `now` as "HH:MM:SS.micro".
std::string time_column(const timespec& now) {
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  char text[32];
  std::snprintf(text, sizeof(text), "%02d:%02d:%02d.%06ld", local.tm_hour, local.tm_min,
                local.tm_sec, static_cast<long>(now.tv_nsec / 1000));
  return text;
}

// Writes all of `text` to standard output; false once the reader is gone.
bool write_all(const std::string& text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + offset, text.size() - offset);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    offset += static_cast<std::size_t>(n);
  }
  return true;
}

// Sleeps until `deadline` on the monotonic clock; false when standard output closed meanwhile.
bool wait_until(const timespec& deadline) {
  for (;;) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long remaining_ms =
        (deadline.tv_sec - now.tv_sec) * 1000LL + (deadline.tv_nsec - now.tv_nsec) / 1000000LL;
    if (remaining_ms <= 0) {
      return true;
    }
    // No events asked for: only an error or hang-up of the output (its reader left) wakes us.
    pollfd output{STDOUT_FILENO, 0, 0};
    const int ready = ::poll(&output, 1, static_cast<int>(remaining_ms));
    if (ready > 0 && (output.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      return false;
    }
  }
}

// What one frame reported: its rows and the start time of each row's process.
struct LastFrame {
  bool valid = false;
  std::vector<ProcessTotals> rows;
  std::unordered_map<std::int32_t, std::uint64_t> start_ticks;
};

// A socket of the last dump as the destroy notices name it: its inode and the processes holding it.
struct KnownSocket {
  std::uint64_t inode = 0;
  std::vector<std::int32_t> holders;
  // Missing from the last dump: its notice may still be on its way, for this one frame.
  bool gone = false;
};
using KnownSockets = std::unordered_map<std::uint64_t, KnownSocket>;  // by the kernel's cookie

// Hands the last counters of the sockets that closed since the last frame to the ledger. Only a
// socket that a dump listed can be named: one opened and closed between two dumps has no known
// holder and is not counted. Returns whether any notice came.
bool take_closed_sockets(TcpCloseWatch& watch, const KnownSockets& known, ByteLedger& ledger) {
  const std::vector<ClosedSocket> closed = watch.drain();
  for (const ClosedSocket& socket : closed) {
    const auto found = known.find(socket.cookie);
    if (found == known.end()) {
      continue;
    }
    for (const std::int32_t pid : found->second.holders) {
      ledger.note_closed(pid, found->second.inode, socket.bytes);
    }
  }
  return !closed.empty();
}

std::string render_rows(const std::string& time, const std::vector<ProcessTotals>& rows) {
  std::string text;
  for (const ProcessTotals& row : rows) {
    text += time;
    text += ',';
    text += row.name;
    text += '.';
    text += std::to_string(row.pid);
    text += ',';
    text += std::to_string(row.bytes_in);
    text += ',';
    text += std::to_string(row.bytes_out);
    text += ",\n";
  }
  return text;
}

// One frame: the header, then a row per process with traffic (none when sock_diag refuses). While
// no TCP segment came or went since the last dump, no counter can have moved: the last rows are
// given again for the processes that still run, without asking the kernel for every socket.
std::string render_frame(TcpCounterSource& source, TcpActivity& activity, TcpCloseWatch& watch,
                         ProcessSocketTracker& tracker, ByteLedger& ledger, LastFrame& last,
                         KnownSockets& known) {
  // The counters are read from here on: the reader times the frame by this moment, not by when it
  // gets to read the frame.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const bool moved = activity.changed();
  const std::string time = time_column(now);
  const std::uint64_t sampled_ms = now.tv_sec < 0
                                       ? 0
                                       : static_cast<std::uint64_t>(now.tv_sec) * 1000U +
                                             static_cast<std::uint64_t>(now.tv_nsec / 1000000);
  std::string frame =
      "time,,bytes_in,bytes_out,sampled_unix_ms=" + std::to_string(sampled_ms) + "\n";
  const bool closed = take_closed_sockets(watch, known, ledger);
  if (!moved && !closed && last.valid) {
    std::erase_if(last.rows, [&](const ProcessTotals& row) {
      return !tracker.is_running(row.pid, last.start_ticks[row.pid]);
    });
    return frame + render_rows(time, last.rows);
  }
  last = LastFrame{};
  const auto tcp = source.dump();
  if (!tcp) {
    return frame;
  }
  const std::vector<ProcessSockets> sample =
      tracker.collect(*tcp, ledger, [&source] { return source.listed_inodes(); });
  last.rows = ledger.update(sample);
  KnownSockets next;
  for (const auto& [cookie, inode] : source.inodes_by_cookie()) {
    std::vector<std::int32_t> holders = tracker.holders_of(inode);
    if (!holders.empty()) next.emplace(cookie, KnownSocket{inode, std::move(holders), false});
  }
  for (auto& [cookie, socket] : known) {
    if (!socket.gone && source.inodes_by_cookie().count(cookie) == 0) {
      socket.gone = true;
      next.emplace(cookie, std::move(socket));
    }
  }
  known = std::move(next);
  for (const ProcessSockets& process : sample) {
    last.start_ticks.emplace(process.pid, process.start_ticks);
  }
  last.valid = true;
  return frame + render_rows(time, last.rows);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // A closed output is noticed through write errors instead of a signal.
  std::signal(SIGPIPE, SIG_IGN);

  TcpCounterSource source;
  TcpActivity activity;
  TcpCloseWatch watch;
  ProcessSocketTracker tracker;
  ByteLedger ledger;
  LastFrame last;
  KnownSockets known;
  timespec deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  for (long frame = 0; options.samples == 0 || frame < options.samples; ++frame) {
    if (frame > 0) {
      deadline.tv_sec += options.interval_secs;
      if (!wait_until(deadline)) {
        return 0;
      }
      // Woken more than half a period late (a busy machine, a stopped tool): the schedule starts
      // again from this sample instead of catching up with samples taken in a row, whose counters
      // would span almost no time.
      timespec now{};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      const long long late_ms =
          (now.tv_sec - deadline.tv_sec) * 1000LL + (now.tv_nsec - deadline.tv_nsec) / 1000000LL;
      if (late_ms > options.interval_secs * 500LL) {
        deadline = now;
      }
    }
    if (!write_all(render_frame(source, activity, watch, tracker, ledger, last, known))) {
      return 0;
    }
  }
  return 0;
}
