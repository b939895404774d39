// The core library's callable functions for snapshots, the icon-cache directory and the version,
// with the engine holder that keeps one sampling engine alive between snapshot calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine.h"
#include "result.h"
#include "wire/transfer.h"
#include "wire/wire_codec.h"

namespace kestrune::api {

// A function's value or its error text.
template <class T>
using ApiResult = core::Result<T, std::string>;

// Takes one snapshot with the engine built for `interval_ms`, replacing the engine first when it
// was built for another interval.
ApiResult<wire::ProcessSnapshotDto> collect_process_snapshot(std::uint64_t interval_ms);

// Stores the icon-cache directory if none was stored yet; later values are dropped.
void configure_process_icon_cache(std::optional<std::string> cache_dir);

// The interface version, "0.1.0".
std::string core_version();

// The engine holder: the engine with the interval it was built for, under a mutex that only
// snapshot calls take. A call that broke off while holding it marks it poisoned for good.
struct ProcessTreeEngine {
  std::mutex mutex;
  bool poisoned = false;
  std::uint64_t interval_ms = 0;
  std::unique_ptr<core::Engine> engine;
};

// The process-wide holder, created with a 1000 ms engine at its first use and never destroyed.
ProcessTreeEngine& process_tree_engine();

// Creates a holder with an engine for the default network-stream interval.
std::unique_ptr<ProcessTreeEngine> init_process_tree_engine();

// The engine configuration for an interval: the defaults with the interval, the icon-cache
// directory at this moment and 128-pixel icons.
core::EngineConfig build_engine_config(std::uint64_t interval_ms);

// Takes one capture from `holder` for `interval_ms` (rebuilding its engine when the interval
// differs), with `capture` doing the sampling; the seam lets tests make a capture break off.
ApiResult<wire::ProcessSnapshotDto> collect_snapshot_from(
    ProcessTreeEngine& holder, std::uint64_t interval_ms,
    const std::function<core::EngineResult<core::EngineSnapshot>(core::Engine&)>& capture);

// Takes one capture as collect_snapshot_from does and frames it as the call's reply: the snapshot
// written straight from the capture (the same bytes as its transfer record), or the error text.
wire::WireWriter collect_snapshot_reply_from(
    ProcessTreeEngine& holder, std::uint64_t interval_ms,
    const std::function<core::EngineResult<core::EngineSnapshot>(core::Engine&)>& capture);

// The reply of collect_process_snapshot, framed as collect_snapshot_reply_from frames it.
wire::WireWriter collect_process_snapshot_reply(std::uint64_t interval_ms);

// The stored icon-cache directory when one was configured (absent when configured as none),
// else the default directory. Never stores anything.
std::optional<std::filesystem::path> icon_cache_dir();

// The user's cache folder joined with "Kestrune/process-icons"; empty when the user has none.
std::filesystem::path default_icon_cache_dir();

}  // namespace kestrune::api
