#pragma once

#include <QSet>
#include <cstdint>

#include "app/services/impl/process_service_impl.h"

namespace kestrune::app {

// The process service's inner state, as tests and benchmarks read it.
class ProcessServiceTestPeer {
 public:
  explicit ProcessServiceTestPeer(ProcessServiceImpl& service) : service_(service) {}

  bool isFrozen() const { return service_.frozen_; }
  bool isRefreshing() const { return service_.refreshing_; }
  ProcessSnapshotPtr pendingSnapshot() const { return service_.pendingSnapshot_; }
  std::uint64_t detailGeneration() const { return service_.detailGeneration_; }
  ProcessDetailPtr inspectorDetail() const { return service_.inspectorDetail_; }
  const QSet<ProcessIdentity>& expandedIdentities() const { return service_.expanded_; }
  SearchColumnIds treeSearchColumnIds() const { return service_.treeSearchColumnIds_; }
  TreeOrderLockController& orderLock() const { return service_.orderLock_; }
  const ProcessTreePipeline& pipeline() const { return service_.pipeline_; }

 private:
  ProcessServiceImpl& service_;
};

// Returns the peer of `service`.
inline ProcessServiceTestPeer peer(ProcessServiceImpl& service) {
  return ProcessServiceTestPeer(service);
}

}  // namespace kestrune::app
