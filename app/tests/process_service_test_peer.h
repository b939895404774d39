#pragma once

#include <QSemaphore>
#include <QSet>
#include <cstdint>
#include <memory>

#include "app/services/impl/process_service_impl.h"

namespace kestrune::app {

// The service's tree builder held busy: a tree queued on it is not built until `release` (or the
// end of the hold), so a test can act while a build waits.
class HeldTreeBuilder {
 public:
  explicit HeldTreeBuilder(std::shared_ptr<QSemaphore> gate) : gate_(std::move(gate)) {}
  HeldTreeBuilder(const HeldTreeBuilder&) = delete;
  HeldTreeBuilder& operator=(const HeldTreeBuilder&) = delete;
  ~HeldTreeBuilder() { release(); }

  void release() {
    if (gate_) gate_->release();
    gate_.reset();
  }

 private:
  std::shared_ptr<QSemaphore> gate_;
};

// The process service's inner state, as tests and benchmarks read it.
class ProcessServiceTestPeer {
 public:
  explicit ProcessServiceTestPeer(ProcessServiceImpl& service) : service_(service) {}

  bool isFrozen() const { return service_.frozen_; }
  bool isRefreshing() const { return service_.refreshing_; }
  // The live tree is being built for the return from a saved snapshot.
  bool isRebuildingLive() const { return service_.rebuildingLive_; }
  ProcessSnapshotPtr pendingSnapshot() const { return service_.pendingSnapshot_; }
  std::uint64_t detailGeneration() const { return service_.detailGeneration_; }
  ProcessDetailPtr inspectorDetail() const { return service_.inspectorDetail_; }
  const QSet<ProcessIdentity>& expandedIdentities() const { return service_.expanded_; }
  SearchColumnIds treeSearchColumnIds() const { return service_.treeSearchColumnIds_; }
  TreeOrderLockController& orderLock() const { return service_.orderLock_; }
  const ProcessTreePipeline& pipeline() const { return service_.pipeline_; }

  // Occupies the tree builder's only thread; returns once it is held (null when it did not start
  // within `deadlineMs`, which only a machine too busy to start a thread would see).
  std::unique_ptr<HeldTreeBuilder> holdTreeBuilder(int deadlineMs = 60000) {
    auto started = std::make_shared<QSemaphore>();
    auto gate = std::make_shared<QSemaphore>();
    service_.treeBuilder_.start([started, gate] {
      started->release();
      gate->acquire();
    });
    auto held = std::make_unique<HeldTreeBuilder>(gate);
    if (!started->tryAcquire(1, deadlineMs)) return nullptr;
    return held;
  }

 private:
  ProcessServiceImpl& service_;
};

// Returns the peer of `service`.
inline ProcessServiceTestPeer peer(ProcessServiceImpl& service) {
  return ProcessServiceTestPeer(service);
}

}  // namespace kestrune::app
