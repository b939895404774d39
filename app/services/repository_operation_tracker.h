#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

namespace kestrune::app {

// Counts the repository operations the process service performs and remembers who asked for them.
class RepositoryOperationTracker {
 public:
  virtual ~RepositoryOperationTracker() = default;

  // Records one call of `operation` (such as "ProcessRepository.fetchSnapshot") made for `caller`.
  virtual void recordOperation(const QString& operation, const QString& caller) = 0;

  // Returns how many calls of `operation` were recorded.
  virtual std::int64_t operationCount(const QString& operation) const = 0;

  // Returns the callers of the most recent recorded calls of `operation`, oldest first.
  virtual QStringList operationCallers(const QString& operation) const = 0;
};

}  // namespace kestrune::app
