#pragma once

#include <QHash>
#include <deque>

#include "app/services/repository_operation_tracker.h"

namespace kestrune::app {

// Counts repository operations and keeps, per operation, the callers of its most recent calls.
class RepositoryOperationTrackerImpl : public RepositoryOperationTracker {
 public:
  // How many callers are kept per operation; older ones are dropped so polling does not grow
  // memory.
  static constexpr std::size_t kMaxCallersPerOperation = 1000;

  void recordOperation(const QString& operation, const QString& caller) override;
  std::int64_t operationCount(const QString& operation) const override;
  QStringList operationCallers(const QString& operation) const override;

 private:
  QHash<QString, std::int64_t> operationCounts_;
  QHash<QString, std::deque<QString>> operationCallers_;
};

}  // namespace kestrune::app
