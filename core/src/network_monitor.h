// The network-statistics child process, its reader thread and the process-wide sampler state.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "network.h"
#include "network_frames.h"
#include "result.h"

namespace kestrune::core {

// The queue shared by the two ends of a frame channel.
struct FrameQueue {
  std::mutex mutex;
  std::deque<NettopFrame> frames;
  bool sender_open = true;
  bool receiver_open = true;
};

// The reader thread's end of a frame channel; frames sent after the receiver is gone are dropped.
class FrameSender {
 public:
  explicit FrameSender(std::shared_ptr<FrameQueue> queue) : queue_(std::move(queue)) {}
  FrameSender(FrameSender&&) = default;
  FrameSender& operator=(FrameSender&&) = delete;
  ~FrameSender();

  // Queues a frame; false when the receiver is gone.
  bool send(NettopFrame frame);

 private:
  std::shared_ptr<FrameQueue> queue_;
};

// The monitor's end of a frame channel.
class FrameReceiver {
 public:
  explicit FrameReceiver(std::shared_ptr<FrameQueue> queue) : queue_(std::move(queue)) {}
  FrameReceiver(const FrameReceiver&) = delete;
  FrameReceiver& operator=(const FrameReceiver&) = delete;
  ~FrameReceiver();

  // The oldest waiting frame, without blocking; nothing when none waits or the sender is gone.
  std::optional<NettopFrame> try_receive();

 private:
  std::shared_ptr<FrameQueue> queue_;
};

// A new channel: (sender, receiver).
std::pair<FrameSender, std::unique_ptr<FrameReceiver>> make_frame_channel();

// A spawned child process, signalled and reaped only while its pid is still ours.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Whether the child has ended, without blocking and without reaping it (so its pid and process
  // group stay reserved until `reap`); a failing wait counts as ended.
  bool has_exited();
  // Sends a signal (macOS numbering) to the child, unless its pid is no longer ours.
  void signal(int darwin_signal);
  // Sends a signal (macOS numbering) to the child's process group, unless its pid is no longer
  // ours.
  void signal_group(int darwin_signal);
  // Waits for the child and collects its exit status.
  void reap();

 private:
  pid_t pid_;
  bool pid_released_ = false;  // reaped, or found reaped by someone else
};

// The process-wide sampler state; only touched with `network_monitor_mutex` held.
struct NetworkMonitor {
  std::optional<std::uint64_t> interval;
  std::unique_ptr<FrameReceiver> receiver;
  std::unique_ptr<ChildProcess> child;
  NettopCountersMap counters;
  NetworkRatesMap rates;
  int stdin_fd = -1;      // held open for the child's lifetime, never written
  bool poisoned = false;  // a sample ended abnormally while holding the lock
};

// The one monitor of this process and its lock; created at first use and never destroyed.
NetworkMonitor& network_monitor();
std::mutex& network_monitor_mutex();

// Stops any previous child, then spawns the tool with a sample period of `secs` and starts its
// reader.
Result<Unit, std::string> start_nettop(NetworkMonitor& monitor, std::uint64_t secs);
// Stops the child: SIGTERM to it and its group, SIGKILL when it lingers, then reaps it.
void stop_nettop(NetworkMonitor& monitor);
// Whether a child exists and has not exited.
bool is_nettop_running(NetworkMonitor& monitor);

// Reads the tool's output from `fd` (and closes it), sending each completed frame.
void nettop_reader(int fd, FrameSender sender);

}  // namespace kestrune::core
