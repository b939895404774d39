#pragma once

#include <QFuture>
#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "app/bridge/core_dtos.h"
#include "app/bridge/core_wire.h"

namespace kestrune::bridge {
class CoreLibrary;
}

namespace kestrune::app {

// The wire binding made from the opened core library: hands encoded arguments to the core's
// dispatcher and the reply bytes, on the event loop, to a decoder.
class CoreLibWire {
 public:
  // Receives a successful reply's payload, positioned after the action byte.
  using SuccessHandler = std::function<void(ReplyReader& payload)>;
  // Receives the failure of a call.
  using FailureHandler = std::function<void(std::exception_ptr failure)>;

  explicit CoreLibWire(std::shared_ptr<bridge::CoreLibrary> library)
      : library_(std::move(library)) {}

  // Calls `functionId` with encoded `arguments`; exactly one handler runs later on the event loop,
  // unless the app shuts down first. Error replies (action 1) are decoded as the core's text only
  // when `hasErrorText`.
  void call(std::int32_t functionId, const std::vector<std::uint8_t>& arguments, bool hasErrorText,
            SuccessHandler onSuccess, FailureHandler onFailure) const;

 private:
  std::shared_ptr<bridge::CoreLibrary> library_;
};

// The core functions the app uses, one method per function id.
class CoreLibApi {
 public:
  virtual ~CoreLibApi() = default;
  // Function 1: a snapshot with the polling interval in ms; fails with the core's error text.
  virtual QFuture<ProcessSnapshotDto> coreApiCollectProcessSnapshot(std::uint64_t intervalMs) = 0;
  // Function 2: the icon-cache directory (the core keeps the first one it is given).
  virtual QFuture<void> coreApiConfigureProcessIconCache(const QString& cacheDirectory) = 0;
  // Function 6: the detail of one process.
  virtual QFuture<ProcessDetailDto> coreApiInspectProcessDetail(std::int64_t pid,
                                                                std::uint64_t startTimeUnixMs) = 0;
  // Function 9: a signal after the core's identity check; fails with the core's error text.
  virtual QFuture<void> coreApiSendProcessSignal(std::int64_t pid, std::uint64_t startTimeUnixMs,
                                                 ProcessSignalDto signal) = 0;
};

// The one implementation of CoreLibApi over the wire binding.
class CoreLibApiImpl : public CoreLibApi {
 public:
  explicit CoreLibApiImpl(CoreLibWire wire) : wire_(std::move(wire)) {}

  QFuture<ProcessSnapshotDto> coreApiCollectProcessSnapshot(std::uint64_t intervalMs) override;
  QFuture<void> coreApiConfigureProcessIconCache(const QString& cacheDirectory) override;
  QFuture<ProcessDetailDto> coreApiInspectProcessDetail(std::int64_t pid,
                                                        std::uint64_t startTimeUnixMs) override;
  QFuture<void> coreApiSendProcessSignal(std::int64_t pid, std::uint64_t startTimeUnixMs,
                                         ProcessSignalDto signal) override;

 private:
  CoreLibWire wire_;
  // The last snapshot's texts, handed again to processes whose texts did not change.
  std::shared_ptr<SnapshotTextMemo> snapshotTexts_ = std::make_shared<SnapshotTextMemo>();
};

// The bridge client's entry point: once initialised with the opened core it reaches the core's
// functions. The process uses one instance (`instance()`); tests may create their own.
class CoreLib {
 public:
  // The constant the core's content hash must equal.
  static std::int32_t expectedContentHash();

  // Returns the process-wide instance; it is never destroyed.
  static CoreLib& instance();

  // Opens the core library at `libraryPath`, checks its content hash and starts the messaging;
  // throws StateError when already initialised and the bridge's error when opening fails.
  void init(const QString& libraryPath);

  // Returns whether init has succeeded.
  bool initialized() const;

  QFuture<ProcessSnapshotDto> collectProcessSnapshot(std::uint64_t intervalMs);
  QFuture<void> configureProcessIconCache(const QString& cacheDirectory);
  QFuture<ProcessDetailDto> inspectProcessDetail(std::int64_t pid, std::uint64_t startTimeUnixMs);
  QFuture<void> sendProcessSignal(std::int64_t pid, std::uint64_t startTimeUnixMs,
                                  ProcessSignalDto signal);

 private:
  std::shared_ptr<CoreLibApi> api() const;

  mutable std::mutex mutex_;
  std::shared_ptr<bridge::CoreLibrary> library_;
  std::shared_ptr<CoreLibApi> api_;
};

}  // namespace kestrune::app
