/*
 * Runs the snapshot calls over one lazily created engine holder and a write-once icon-cache
 * directory. A snapshot call takes the holder's lock and rebuilds the engine when the requested
 * interval differs. It then captures and either converts the snapshot into a transfer record or
 * frames it straight into a reply. The icon-cache directory is read each time an engine
 * configuration is built, so a directory configured after an engine exists only reaches engines
 * built later.
 */
#include "api.h"

#include <atomic>
#include <system_error>
#include <utility>

#include "api/conversions.h"
#include "api/network_stream.h"
#include "icons.h"
#include "wire/reply.h"

namespace kestrune::api {
namespace {

// The icon-cache directory cell: empty (null) until the first configuration stores a value,
// which then stays for the life of the process.
std::atomic<const std::optional<std::filesystem::path>*> g_icon_cache_dir{nullptr};

}  // namespace

std::filesystem::path default_icon_cache_dir() {
  return core::default_icon_cache_dir();
}

std::optional<std::filesystem::path> icon_cache_dir() {
  const std::optional<std::filesystem::path>* stored =
      g_icon_cache_dir.load(std::memory_order_acquire);
  // A stored value wins even when it holds nullopt, so configuring no cache overrides the default
  // directory.
  if (stored != nullptr) {
    return *stored;
  }
  // Nothing is stored yet, so the default is computed on each call and not kept; an empty default
  // yields nullopt.
  std::filesystem::path fallback = default_icon_cache_dir();
  if (fallback.empty()) {
    return std::nullopt;
  }
  return fallback;
}

void configure_process_icon_cache(std::optional<std::string> cache_dir) {
  std::optional<std::filesystem::path> path;
  if (cache_dir) {
    path = std::filesystem::path(std::move(*cache_dir));
  }
  // The value lives on the heap so readers can hold a plain pointer to it; the winning allocation
  // is never freed, matching the cell's process lifetime.
  auto* value = new std::optional<std::filesystem::path>(std::move(path));
  const std::optional<std::filesystem::path>* expected = nullptr;
  // Only the first call swaps null for its pointer; a later call finds expected non-null, fails
  // the exchange and frees its own copy, so a published value is never replaced under a reader.
  if (!g_icon_cache_dir.compare_exchange_strong(expected, value, std::memory_order_acq_rel)) {
    delete value;
  }
}

std::string core_version() {
  return "0.1.0";
}

core::EngineConfig build_engine_config(std::uint64_t interval_ms) {
  core::EngineConfig config = core::EngineConfig::default_config();
  config.interval_ms = interval_ms;
  config.icon_cache_dir = icon_cache_dir();
  config.icon_size = 128;
  return config;
}

std::unique_ptr<ProcessTreeEngine> init_process_tree_engine() {
  auto holder = std::make_unique<ProcessTreeEngine>();
  // The holder's interval matches the one its engine is built with, so a first call with that
  // interval keeps this engine instead of rebuilding it.
  holder->interval_ms = default_network_stream_config().interval_ms;
  holder->engine = std::make_unique<core::Engine>(build_engine_config(holder->interval_ms));
  return holder;
}

ProcessTreeEngine& process_tree_engine() {
  // Never destroyed: worker threads may still use it while the process exits.
  static ProcessTreeEngine* holder = init_process_tree_engine().release();
  return *holder;
}

namespace {

using CaptureFn = std::function<core::EngineResult<core::EngineSnapshot>(core::Engine&)>;

// Takes one capture from `holder` for `interval_ms` (rebuilding its engine when the interval
// differs) and hands it with the engine to `use` under the holder's lock; `fail` makes the result
// of an error text. A capture that breaks off poisons the holder for good.
template <typename Use, typename Fail>
auto with_capture(ProcessTreeEngine& holder, std::uint64_t interval_ms, const CaptureFn& capture,
                  Use use, Fail fail) {
  std::lock_guard lock(holder.mutex);
  // Once poisoned, every later call fails with this text without touching the engine.
  if (holder.poisoned) {
    return fail(std::string("process tree engine lock poisoned"));
  }
  core::EngineResult<core::EngineSnapshot> snapshot = [&] {
    try {
      // A missing engine is built even when the interval already matches.
      if (interval_ms != holder.interval_ms || holder.engine == nullptr) {
        if (holder.engine != nullptr) {
          // The old engine is shut down before its replacement is built; the later assignment then
          // destroys it.
          holder.engine->shutdown();
        }
        auto replacement = std::make_unique<core::Engine>(build_engine_config(interval_ms));
        holder.engine = std::move(replacement);
        holder.interval_ms = interval_ms;
      }
      return capture(*holder.engine);
    } catch (...) {
      holder.poisoned = true;
      throw;
    }
  }();
  // A capture that returns an error, unlike one that throws, leaves the holder usable.
  if (!snapshot) {
    return fail(snapshot.error().display());
  }
  return use(*holder.engine, std::move(snapshot).value());
}

}  // namespace

ApiResult<wire::ProcessSnapshotDto> collect_snapshot_from(ProcessTreeEngine& holder,
                                                          std::uint64_t interval_ms,
                                                          const CaptureFn& capture) {
  return with_capture(
      holder, interval_ms, capture,
      [](core::Engine&, core::EngineSnapshot snapshot) {
        return ApiResult<wire::ProcessSnapshotDto>::ok(
            process_snapshot_to_dto(std::move(snapshot)));
      },
      [](std::string text) { return ApiResult<wire::ProcessSnapshotDto>::err(std::move(text)); });
}

ApiResult<wire::ProcessSnapshotDto> collect_process_snapshot(std::uint64_t interval_ms) {
  return collect_snapshot_from(process_tree_engine(), interval_ms,
                               [](core::Engine& engine) { return engine.snapshot(); });
}

wire::WireWriter collect_snapshot_reply_from(ProcessTreeEngine& holder, std::uint64_t interval_ms,
                                             const CaptureFn& capture) {
  return with_capture(
      holder, interval_ms, capture,
      [](core::Engine& engine, core::EngineSnapshot snapshot) {
        wire::WireWriter out;
        out.put_u8(static_cast<std::uint8_t>(wire::ReplyAction::Success));
        encode_process_snapshot(out, snapshot);
        // The entries are written: the next capture fills them again.
        engine.give_back(std::move(snapshot.processes));
        return out;
      },
      [](const std::string& text) { return wire::frame_error(text); });
}

wire::WireWriter collect_process_snapshot_reply(std::uint64_t interval_ms) {
  return collect_snapshot_reply_from(process_tree_engine(), interval_ms,
                                     [](core::Engine& engine) { return engine.snapshot(); });
}

}  // namespace kestrune::api
