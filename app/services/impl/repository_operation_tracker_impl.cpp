/*
 * Keeps a running count of each repository operation and, per operation, the callers of its latest
 * calls, oldest first. Recording updates both, and the queries return 0 or an empty list for an
 * operation never recorded.
 */
#include "app/services/impl/repository_operation_tracker_impl.h"

namespace kestrune::app {

void RepositoryOperationTrackerImpl::recordOperation(const QString& operation,
                                                     const QString& caller) {
  operationCounts_[operation] += 1;
  auto& callers = operationCallers_[operation];
  callers.push_back(caller);
  // The check runs after every push, so the deque never holds more than the cap: the 1001st caller
  // evicts the first.
  if (callers.size() > kMaxCallersPerOperation) callers.pop_front();
}

std::int64_t RepositoryOperationTrackerImpl::operationCount(const QString& operation) const {
  return operationCounts_.value(operation, 0);
}

QStringList RepositoryOperationTrackerImpl::operationCallers(const QString& operation) const {
  const auto it = operationCallers_.constFind(operation);
  if (it == operationCallers_.constEnd()) return {};
  return QStringList(it->begin(), it->end());
}

}  // namespace kestrune::app
