/*
 * Test helpers for the process service: record, snapshot and detail builders with fixed defaults,
 * a repository whose replies the test scripts and whose calls it records, a sink that keeps one
 * logger's records, row lookups on a built view, and a settings service over an INI file. A test
 * builds records with makeRecord, wraps them with makeSnapshot and hands them to
 * ScriptedProcessRepository. The repository replies at once from queuedSnapshots or current, or,
 * while holding is on, keeps each promise pending. completeFetch and completeDetail then finish
 * held promises oldest first.
 */
#pragma once

#include <QCoreApplication>
#include <QFuture>
#include <QPromise>
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "app/models/process_detail.h"
#include "app/models/process_record.h"
#include "app/models/process_snapshot.h"
#include "app/repositories/process_repository.h"
#include "app/services/process_tree_view.h"
#include "app/utils/async.h"
#include "app/utils/errors.h"
#include "app/utils/logger.h"
#include "manual_timer_source.h"

namespace kestrune::app::testing {

// A record with the given tree fields; the texts default to a name made from the pid.
struct RecordFields {
  std::int64_t pid = 1;
  std::int64_t ppid = 0;
  double cpu = 0.0;
  QString name;
  // A negative value means no start time was given, so makeRecord derives one; an explicit 0 is
  // kept because only values below 0 fall back.
  std::int64_t startTimeUnixMs = -1;
  std::int64_t rssBytes = 1000;
  QString executablePath;
  QString commandLine;
  std::int64_t uid = 501;
  ProcessStatus status = ProcessStatus::running;
};

inline ProcessRecordPtr makeRecord(const RecordFields& fields) {
  auto record = std::make_shared<ProcessRecord>();
  record->pid = fields.pid;
  record->ppid = fields.ppid;
  record->uid = fields.uid;
  record->status = fields.status;
  record->cpuUsage = fields.cpu;
  // The tree sums start equal to the process's own values, so a record with cpu 2.0 reads 2.0 in
  // both cpuUsage and treeCpuUsage until the tree recomputes them.
  record->treeCpuUsage = fields.cpu;
  record->rssBytes = fields.rssBytes;
  record->treeRssBytes = fields.rssBytes;
  // With no start time, pid 10 starts at 1010, so distinct pids get distinct start times and two
  // records built for the same pid share one identity.
  record->startTimeUnixMs =
      fields.startTimeUnixMs >= 0 ? fields.startTimeUnixMs : 1000 + fields.pid;
  // An empty name becomes "proc" followed by the pid, e.g. "proc42", so a filter or search for
  // "proc" matches every record left unnamed.
  record->name = fields.name.isEmpty() ? QStringLiteral("proc%1").arg(fields.pid) : fields.name;
  record->executablePath = fields.executablePath;
  record->commandLine = fields.commandLine;
  return record;
}

inline ProcessSnapshotPtr makeSnapshot(std::vector<ProcessRecordPtr> records,
                                       std::int64_t generatedAt = 1'700'000'000'000) {
  auto snapshot = std::make_shared<ProcessSnapshot>();
  snapshot->generatedAtUnixMs = generatedAt;
  snapshot->platform = QStringLiteral("macos");
  snapshot->processes = std::move(records);
  return snapshot;
}

// A detail whose four sections read "not found" with the given reason.
inline ProcessDetailPtr notFoundDetail(const ProcessIdentity& identity, const QString& reason) {
  auto detail = std::make_shared<ProcessDetail>();
  detail->identity = identity;
  detail->files = ProcessDetailNotFound{reason};
  detail->sockets = ProcessDetailNotFound{reason};
  detail->threads = ProcessDetailNotFound{reason};
  detail->security = ProcessDetailNotFound{reason};
  return detail;
}

// A detail whose files are available and whose other sections are restricted.
inline ProcessDetailPtr availableDetail(const ProcessIdentity& identity) {
  auto detail = std::make_shared<ProcessDetail>();
  detail->identity = identity;
  // The files section is available with an empty list; the other three sections each hold a
  // different non-available state.
  detail->files = ProcessDetailAvailable<std::vector<FileDescriptorInfo>>{{}};
  detail->sockets = ProcessDetailRestricted{QStringLiteral("operation not permitted")};
  detail->threads = ProcessDetailUnsupported{QStringLiteral("not supported")};
  detail->security = ProcessDetailNotFound{QStringLiteral("process is no longer running")};
  return detail;
}

// A process repository whose replies the test writes: at once, or later through held promises.
class ScriptedProcessRepository final : public ProcessRepository {
 public:
  // The interval is recorded before any branch, so held, failing and immediate fetches are all
  // counted. A held fetch returns the future of a started, unfinished promise, which stays pending
  // until completeFetch.
  QFuture<ProcessSnapshotPtr> fetchSnapshot(std::int64_t pollingIntervalMs) override {
    fetchIntervals.push_back(pollingIntervalMs);
    if (holdFetches) {
      auto promise = std::make_shared<QPromise<ProcessSnapshotPtr>>();
      promise->start();
      heldFetches.push_back(promise);
      return promise->future();
    }
    // Queued replies come before current. A non-null entry also becomes current, so once the queue
    // is empty later fetches repeat it. A null entry fails only this fetch and leaves current as
    // it was.
    if (!queuedSnapshots.empty()) {
      ProcessSnapshotPtr next = queuedSnapshots.front();
      queuedSnapshots.pop_front();
      if (!next)
        return async::failed<ProcessSnapshotPtr>(StateError(QStringLiteral("fetch failed")));
      current = next;
    }
    return async::ready(current);
  }

  QFuture<ProcessDetailPtr> fetchProcessDetail(ProcessIdentity identity) override {
    detailRequests.push_back(identity);
    // holdDetails is checked before failDetails, so while holding is on no request fails, even
    // with failDetails set.
    if (holdDetails) {
      auto promise = std::make_shared<QPromise<ProcessDetailPtr>>();
      promise->start();
      heldDetails.push_back({identity, promise});
      return promise->future();
    }
    if (failDetails) {
      return async::failed<ProcessDetailPtr>(StateError(QStringLiteral("core not available")));
    }
    return async::ready(availableDetail(identity));
  }

  QFuture<void> sendSignal(ProcessIdentity identity, ProcessSignal signal) override {
    sentSignals.push_back({identity, signal});
    return async::ready();
  }

  // Completes the oldest held fetch with `snapshot`.
  void completeFetch(const ProcessSnapshotPtr& snapshot) {
    // heldFetches must not be empty: front and pop_front on an empty deque are undefined.
    auto promise = heldFetches.front();
    heldFetches.pop_front();
    promise->addResult(snapshot);
    promise->finish();
  }

  // Completes the oldest held detail request with a detail for its identity.
  ProcessIdentity completeDetail() {
    // The identity is kept beside its promise so the reply is built for the identity that was
    // asked for. It is also returned so the test can tell which request ended.
    auto [identity, promise] = heldDetails.front();
    heldDetails.pop_front();
    promise->addResult(availableDetail(identity));
    promise->finish();
    return identity;
  }

  // It starts as an empty snapshot, so a fetch with nothing queued gets a non-null snapshot with
  // no processes.
  ProcessSnapshotPtr current = makeSnapshot({});
  // Replies for the next fetches, in order; a null entry makes that fetch fail.
  std::deque<ProcessSnapshotPtr> queuedSnapshots;
  bool holdFetches = false;
  bool holdDetails = false;
  bool failDetails = false;
  std::vector<std::int64_t> fetchIntervals;
  std::vector<ProcessIdentity> detailRequests;
  std::vector<std::pair<ProcessIdentity, ProcessSignal>> sentSignals;
  std::deque<std::shared_ptr<QPromise<ProcessSnapshotPtr>>> heldFetches;
  std::deque<std::pair<ProcessIdentity, std::shared_ptr<QPromise<ProcessDetailPtr>>>> heldDetails;
};

// Collects the log records of one logger while it lives.
class LogCapture {
 public:
  explicit LogCapture(QString loggerName) : name_(std::move(loggerName)) {
    // The sink captures this. Copying is deleted and the destructor removes the sink, so the
    // captured pointer refers to this object for as long as the sink is registered. The mutex
    // guards records_ between the sink and the readers.
    sink_ = Logger::addSink([this](const LogRecord& record) {
      std::lock_guard lock(mutex_);
      if (record.loggerName == name_) records_.push_back(record);
    });
  }
  ~LogCapture() { Logger::removeSink(sink_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Returns how many records with this level and message were logged.
  int count(LogLevel level, const QString& message) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(
        records_.begin(), records_.end(),
        [&](const LogRecord& r) { return r.level == level && r.message == message; }));
  }
  // It returns a copy taken under the lock, so the caller can iterate it while the sink keeps
  // appending.
  std::vector<LogRecord> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  QString name_;
  int sink_ = 0;
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
};

// Returns the identities of the rows in order.
inline std::vector<std::int64_t> rowPids(const ProcessTreeView& view) {
  std::vector<std::int64_t> pids;
  for (const ProcessTreeRow& row : view.rows) pids.push_back(row.identity.pid);
  return pids;
}

// Only pids are compared. When a pid is reused, the row that comes first in view order is
// returned; null means no row has that pid.
inline const ProcessTreeRow* findRow(const ProcessTreeView& view, std::int64_t pid) {
  for (const ProcessTreeRow& row : view.rows) {
    if (row.identity.pid == pid) return &row;
  }
  return nullptr;
}

}  // namespace kestrune::app::testing

#include <QSettings>

#include "app/repositories/impl/settings_repository_impl.h"
#include "app/services/impl/settings_service_impl.h"

namespace kestrune::app::testing {

// Returns a settings service over a real QSettings file at `path`, loaded from what the file holds.
inline std::shared_ptr<SettingsServiceImpl> settingsServiceAt(const QString& path) {
  auto store = std::make_shared<QSettings>(path, QSettings::IniFormat);
  auto service =
      std::make_shared<SettingsServiceImpl>(std::make_shared<SettingsRepositoryImpl>(store));
  QFuture<void> loaded = service->initialize();
  while (!loaded.isFinished()) QCoreApplication::processEvents();
  async::takeResult(loaded);
  return service;
}

}  // namespace kestrune::app::testing
