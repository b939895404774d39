/*
 * Runs one capture: lists processes outside the state lock, reusing entries handed back through
 * give_back, then under the lock applies the CPU, optional GPU, network and tree stages, numbers
 * the snapshot and, when asked, diffs it against the previous delta-taking capture. Once
 * state_poisoned_ is set, captures return lock_poisoned. shutdown and the destructor stop the
 * network monitor and the icon worker.
 */
#include "engine.h"

#include <exception>
#include <utility>

#include "network.h"
#include "platform/host.h"
#include "poison_on_unwind.h"
#include "tree.h"

namespace kestrune::core {

Engine::Engine(EngineConfig config)
    : config_(std::move(config)), state_{std::nullopt, CpuTracker(), 0} {
  if (config_.icon_cache_dir) {
    IconConfig icon_config;
    icon_config.cache_dir = *config_.icon_cache_dir;
    icon_config.icon_size = config_.icon_size;
    icons_ = IconService::spawn(std::move(icon_config));
  }
}

Engine::~Engine() {
  if (config_.network_enabled) {
    stop_network_monitor();
  }
  if (icons_) {
    icons_->shutdown();
  }
}

EngineResult<EngineCapture> Engine::capture(bool include_delta) {
  std::vector<ProcessEntry> spare;
  {
    std::lock_guard lock(state_mutex_);
    // Listing runs without the lock, so the spare list is taken out and the member left empty for
    // the next give_back.
    spare = std::move(spare_entries_);
    spare_entries_.clear();
  }
  auto listed = list_processes(std::move(spare));
  if (!listed) {
    return EngineResult<EngineCapture>::err(std::move(listed).error());
  }
  std::vector<ProcessEntry> processes = std::move(listed).value();
  if (icons_) {
    icons_->request_icons(processes);
  }

  std::lock_guard lock(state_mutex_);
  if (state_poisoned_) {
    return EngineResult<EngineCapture>::err(EngineError::lock_poisoned());
  }
  PoisonOnUnwind guard(state_poisoned_);

  state_.cpu.update(processes);
  if (config_.gpu_enabled) {
    sample_gpu_usage(processes);
  }
  if (config_.network_enabled) {
    const NetworkRatesMap rates = sample_network_rates(config_.interval_ms);
    // Entries whose pid has no rate keep the network values they were listed with.
    if (!rates.empty()) {
      for (auto& entry : processes) {
        const auto found = rates.find(entry.pid());
        if (found == rates.end()) {
          continue;
        }
        entry.network_in_bytes_per_second = found->second.network_in_bytes_per_second;
        entry.network_out_bytes_per_second = found->second.network_out_bytes_per_second;
        entry.total_network_in_bytes = found->second.total_network_in_bytes;
        entry.total_network_out_bytes = found->second.total_network_out_bytes;
      }
    }
  }
  if (config_.tree_enabled) {
    build_tree(processes);
  }
  // Saturates rather than wrapping to 0; the first capture is numbered 1.
  if (state_.snapshot_sequence != UINT64_MAX) {
    ++state_.snapshot_sequence;
  }
  EngineCapture result{EngineSnapshot{state_.snapshot_sequence, unix_millis(),
                                      platform::system_name(), std::move(processes)},
                       std::nullopt};
  if (include_delta) {
    // Passing result.snapshot by value hands compute_delta a copy, so the returned snapshot stays
    // intact.
    result.delta = compute_delta(state_.previous, result.snapshot);
  }
  return EngineResult<EngineCapture>::ok(std::move(result));
}

EngineResult<EngineSnapshot> Engine::snapshot() {
  auto captured = capture(false);
  if (!captured) {
    return EngineResult<EngineSnapshot>::err(std::move(captured).error());
  }
  return EngineResult<EngineSnapshot>::ok(std::move(std::move(captured).value().snapshot));
}

void Engine::give_back(std::vector<ProcessEntry> entries) {
  std::lock_guard lock(state_mutex_);
  // Replaces any list given back earlier that no capture has taken yet.
  spare_entries_ = std::move(entries);
}

void Engine::shutdown() {
  { std::lock_guard lock(state_mutex_); }
  stop_network_monitor();
  if (icons_) {
    icons_->shutdown();
  }
}

}  // namespace kestrune::core
