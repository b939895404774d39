#pragma once

#include <QFuture>
#include <cstdint>

#include "app/models/process_detail.h"
#include "app/models/process_enums.h"
#include "app/models/process_identity.h"
#include "app/models/process_snapshot.h"

namespace kestrune::app {

// The app's only road to live process data.
class ProcessRepository {
 public:
  virtual ~ProcessRepository() = default;

  // Takes a snapshot with the given polling interval; never fails: a failure yields a one-row
  // fallback snapshot of the app's own process that carries the failure text.
  virtual QFuture<ProcessSnapshotPtr> fetchSnapshot(std::int64_t pollingIntervalMs) = 0;

  // Inspects one process; fails with the bridge start-up's or the call's error.
  virtual QFuture<ProcessDetailPtr> fetchProcessDetail(ProcessIdentity identity) = 0;

  // Sends a signal after the core's identity check; fails with the bridge start-up's or the core's
  // error.
  virtual QFuture<void> sendSignal(ProcessIdentity identity, ProcessSignal signal) = 0;
};

}  // namespace kestrune::app
