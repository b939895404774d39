// The sampling engine: one per polling interval, asked for snapshots again and again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "clock.h"
#include "cpu.h"
#include "delta.h"
#include "errors.h"
#include "icons.h"
#include "snapshot.h"

namespace kestrune::core {

// The settings an engine is built with.
struct EngineConfig {
  std::uint64_t interval_ms = 1000;
  bool network_enabled = true;
  bool gpu_enabled = true;
  bool tree_enabled = true;
  std::optional<std::filesystem::path> icon_cache_dir;
  std::uint32_t icon_size = 128;

  // The defaults above.
  static EngineConfig default_config() { return EngineConfig{}; }

  friend bool operator==(const EngineConfig&, const EngineConfig&) = default;
};

// A snapshot with the changes since the previous delta-taking capture, when asked for.
struct EngineCapture {
  EngineSnapshot snapshot;
  std::optional<SnapshotDelta> delta;
};

// The state an engine keeps between captures.
struct EngineState {
  std::optional<EngineSnapshot> previous;
  CpuTracker cpu;
  std::uint64_t snapshot_sequence = 0;
};

// Lists processes and runs the CPU, GPU, network and tree stages into one snapshot per call.
class Engine {
 public:
  explicit Engine(EngineConfig config);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  // Captures one snapshot, with the delta since the previous delta-taking capture when asked.
  EngineResult<EngineCapture> capture(bool include_delta);
  // Captures one snapshot without a delta.
  EngineResult<EngineSnapshot> snapshot();
  // Stops the engine's background work: the network sampler and the icon worker.
  void shutdown();
  // Takes back the entries of a snapshot its caller is done with: the next capture fills them
  // again, every field anew, and copies each text into the room it has there.
  void give_back(std::vector<ProcessEntry> entries);

  const EngineConfig& config() const { return config_; }

 private:
  EngineConfig config_;
  std::mutex state_mutex_;
  bool state_poisoned_ = false;
  EngineState state_;
  // The entries handed back since the last capture, under the state mutex.
  std::vector<ProcessEntry> spare_entries_;
  std::unique_ptr<IconService> icons_;
};

}  // namespace kestrune::core
