#pragma once

#include <QFuture>
#include <QObject>
#include <QStringList>
#include <exception>
#include <memory>
#include <optional>

#include "app/bridge/core_dtos.h"
#include "app/repositories/process_repository.h"
#include "app/utils/logger.h"

namespace kestrune::app {

class CoreLib;

// The bridge's start-up state, shared by every repository that uses the same client: whether the
// start-up completed, the attempt in progress, and how many attempts were started.
struct CoreBridgeStartup {
  explicit CoreBridgeStartup(CoreLib& lib) : coreLib(lib) {}

  // Returns the process-wide state over the process-wide client.
  static std::shared_ptr<CoreBridgeStartup> processWide();

  CoreLib& coreLib;
  bool initialized = false;
  std::optional<QFuture<void>> pending;
  int attempts = 0;
  QObject context;
};

// The app's road to live process data: starts the bridge to the core library on first need and maps
// the core's transfer records into models; without a core, snapshots fall back to one row.
class CoreProcessRepository : public ProcessRepository {
 public:
  // `libraryCandidates` replaces the looked-up path (tests); `startup` the process-wide state.
  explicit CoreProcessRepository(std::optional<QStringList> libraryCandidates = std::nullopt,
                                 std::shared_ptr<CoreBridgeStartup> startup = nullptr);

  QFuture<ProcessSnapshotPtr> fetchSnapshot(std::int64_t pollingIntervalMs) override;
  QFuture<ProcessDetailPtr> fetchProcessDetail(ProcessIdentity identity) override;
  QFuture<void> sendSignal(ProcessIdentity identity, ProcessSignal signal) override;

  // Returns the paths where the core library is looked for: the parent of the executable's
  // directory + "/Frameworks/kestrune_core.framework/kestrune_core".
  static QStringList defaultLibraryCandidates();

  // Returns the one-row snapshot of the app's own process that stands in for an unreachable core.
  static ProcessSnapshotPtr bootstrapSnapshot(const QString& message);

  // Converts the core's records into models (unsigned values past the signed range are clamped).
  // Take their transfer records by value: texts handed over are moved, not shared and dropped.
  static ProcessSnapshotPtr mapSnapshot(ProcessSnapshotDto dto);
  // The same, handing a process its record of `previous` (a snapshot in pid order, as the core
  // lists processes) when every field of it is still the same: a process that sat still keeps
  // one record object from poll to poll, and everything kept for it further on stays valid.
  static ProcessSnapshotPtr mapSnapshot(ProcessSnapshotDto dto,
                                        const std::vector<ProcessRecordPtr>& previous);
  static ProcessRecordPtr mapRecord(ProcessRecordDto dto);
  // Whether `record` is what `dto` maps to, field by field (numbers by their bits).
  static bool mapsTo(const ProcessRecordDto& dto, const ProcessRecord& record);
  static ProcessDetailPtr mapProcessDetail(const ProcessDetailDto& dto);

 private:
  QFuture<void> ensureBridgeInitialized();
  QFuture<void> initializeBridge();
  QFuture<void> configureIconCache();
  // Maps a snapshot taken from the core, handing unchanged processes their last records again.
  ProcessSnapshotPtr mapReply(ProcessSnapshotDto dto);
  // The one-row stand-in after `failure`; the next snapshot maps every process afresh.
  ProcessSnapshotPtr fallBack(const std::exception_ptr& failure);

  QStringList libraryCandidates_;
  std::shared_ptr<CoreBridgeStartup> startup_;
  // The last snapshot taken from the core, whose records are handed again to processes unchanged
  // (held whole: its records are not copied one by one at every poll).
  ProcessSnapshotPtr lastSnapshot_;
  QObject context_;
  Logger logger_{QStringLiteral("CoreProcessRepository")};
};

}  // namespace kestrune::app
