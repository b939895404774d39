/*
 * Keeps the published settings and writes changes to the repository along two paths. Most updates
 * write first and publish when the write ends, even if it failed. Widths are published at once and
 * written after a restartable delay, or sooner by flush. Writes still under way are kept in
 * unpublished_ by write number, so each write, including the delayed one, carries every earlier
 * change not yet published. Each write's outcome goes through noteWrite, which publishes a failure
 * once per kind until a write succeeds. All completions run on context_.
 */
#include "app/services/impl/settings_service_impl.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/utils/async.h"

namespace kestrune::app {

SettingsServiceImpl::SettingsServiceImpl(std::shared_ptr<SettingsRepository> repository,
                                         std::shared_ptr<TimerSource> timers)
    : repository_(std::move(repository)),
      timers_(timers ? std::move(timers) : std::make_shared<QtTimerSource>()) {}

void SettingsServiceImpl::onPersistTimer() {
  // A synchronous throw from building or starting the write is logged here instead of leaving the
  // timer callback.
  try {
    async::logFailure(noted(repository_->saveSettings(valueToWrite())), logger_,
                      QStringLiteral("Failed to persist settings."), LogLevel::warning, &context_);
  } catch (...) {
    logger_.warning(QStringLiteral("Failed to persist settings."), std::current_exception());
  }
}

void SettingsServiceImpl::noteWrite(const std::exception_ptr& failure) {
  if (!failure) {
    // A good write forgets the kinds told and clears the published failure, so the same failure is
    // told again if it comes back.
    told_.clear();
    storeFailure_.set(std::nullopt);
    return;
  }
  logger_.warning(QStringLiteral("Failed to persist settings; the change stays in effect until "
                                 "the app quits."),
                  failure);
  // The default kind has an empty path and the error text in both languages. A SettingsWriteError
  // replaces it with its own path and reason, so repeated failures of one file compare equal.
  SettingsStoreFailure kind{
      QString(),
      {errorText(failure, AppLocalization::english), errorText(failure, AppLocalization::german)}};
  try {
    std::rethrow_exception(failure);
  } catch (const SettingsWriteError& error) {
    kind = {error.path(), error.reason()};
  } catch (...) {
  }
  // A kind told since the last good write is neither logged as new nor published again.
  if (told_.contains(kind)) return;
  told_.push_back(kind);
  storeFailure_.set(kind);
}

QFuture<void> SettingsServiceImpl::noted(const QFuture<void>& write) {
  return async::whenFinished(
      write, &context_, [this](const QFuture<void>& done) { noteWrite(async::failureOf(done)); });
}

QFuture<void> SettingsServiceImpl::initialize() {
  return async::then(repository_->getSettings(), &context_, [this](AppSettingsPtr loaded) {
    // The loaded value replaces the built-in defaults that settings_ starts with.
    settings_.set(loaded);
    setAside_.set(repository_->setAsideFile());
    if (const auto refusal = repository_->storeRefusal()) {
      logger_.warning(QStringLiteral("The settings in %1 are not used: %2; the defaults hold and "
                                     "changes stay in effect until the app quits.")
                          .arg(refusal->path, refusal->reason.english));
      // Told now; the saves that fail for the same reason later are not told again.
      const SettingsStoreFailure kind{refusal->path, refusal->reason};
      // Recording the refusal in told_ means later saves failing the same way stay quiet.
      if (!told_.contains(kind)) told_.push_back(kind);
      storeFailure_.set(SettingsStoreFailure{refusal->path, refusal->reason, true});
    }
  });
}

AppSettingsPtr SettingsServiceImpl::valueToWrite() const {
  AppSettingsPtr value = settings_.value();
  // std::map iterates by write number, so with pending {0: polling 2000} and {1: polling 5000} the
  // written value holds 5000, the later call.
  for (const auto& [write, changes] : unpublished_) value = value->copyWith(changes);
  return value;
}

QFuture<void> SettingsServiceImpl::writeThenPublish(const AppSettingsChanges& changes) {
  // The write carries the earlier writes still under way; the publish applies this change to the
  // value current by then, so changes published meanwhile (widths) are kept.
  const std::uint64_t write = nextWrite_++;
  // Registered before valueToWrite runs, so this write already includes its own change.
  unpublished_.emplace(write, changes);
  return async::whenFinished(repository_->saveSettings(valueToWrite()), &context_,
                             [this, write, changes](const QFuture<void>& saved) {
                               // The change leaves unpublished_ as it enters settings_, so later
                               // writes take it from the published value instead.
                               unpublished_.erase(write);
                               // A change the store cannot keep stays in effect in memory.
                               noteWrite(async::failureOf(saved));
                               settings_.set(settings_.value()->copyWith(changes));
                             });
}

void SettingsServiceImpl::publishThenPersistLater(const AppSettingsChanges& changes) {
  // Published before any write, so the window follows a drag at once.
  settings_.set(settings_.value()->copyWith(changes));
  // Restarts a pending delay.
  persistTimer_ = timers_->start(std::chrono::milliseconds(kPersistDelayMs), false,
                                 [this] { onPersistTimer(); });
}

QFuture<void> SettingsServiceImpl::updatePollingIntervalMs(std::int64_t pollingIntervalMs) {
  return writeThenPublish(
      {.pollingIntervalMs = std::clamp(pollingIntervalMs, settings_limits::minPollingIntervalMs,
                                       settings_limits::maxPollingIntervalMs)});
}

QFuture<void> SettingsServiceImpl::updateRememberTreeExpansion(bool value) {
  return writeThenPublish({.rememberTreeExpansion = value});
}

QFuture<void> SettingsServiceImpl::updatePrivacyMode(bool value) {
  return writeThenPublish({.privacyMode = value});
}

QFuture<void> SettingsServiceImpl::updateReduceMotion(bool value) {
  return writeThenPublish({.reduceMotion = value});
}

QFuture<void> SettingsServiceImpl::updateRowHeatmap(bool value) {
  return writeThenPublish({.rowHeatmap = value});
}

QFuture<void> SettingsServiceImpl::updateVisibleColumns(QStringList columnIds) {
  return writeThenPublish({.visibleColumns = normalizeColumns(columnIds)});
}

QFuture<void> SettingsServiceImpl::updateProcessSort(ProcessSortColumn column,
                                                     ProcessSortDirection direction) {
  return writeThenPublish({.processSortColumn = column, .processSortDirection = direction});
}

QFuture<void> SettingsServiceImpl::updateSavedFilters(QStringList filters) {
  return writeThenPublish({.savedFilters = normalizeFilters(filters)});
}

QFuture<void> SettingsServiceImpl::addSavedFilter(QString filter) {
  const QString trimmed = filter.trimmed();
  if (trimmed.isEmpty()) return async::ready();
  const QString lower = trimmed.toLower();
  // The new filter goes first and any case-insensitive match is dropped. For example, with ["CPU",
  // "ssh"], adding " cpu " gives ["cpu", "ssh"]. normalizeFilters keeps five, so the oldest falls
  // off the end.
  QStringList filters{trimmed};
  for (const QString& existing : settings_.value()->savedFilters) {
    if (existing.toLower() != lower) filters.push_back(existing);
  }
  return updateSavedFilters(filters);
}

QFuture<void> SettingsServiceImpl::updateColumnWidths(ColumnWidths widths) {
  publishThenPersistLater({.columnWidths = normalizeColumnWidths(widths)});
  // The future is ready at once and does not track the delayed write or its outcome.
  return async::ready();
}

QFuture<void> SettingsServiceImpl::updateInspectorWidth(double width) {
  // A width that is not a number leaves the pane as it is.
  if (std::isnan(width)) return async::ready();
  publishThenPersistLater({.inspectorWidth = std::clamp(width, settings_limits::minInspectorWidth,
                                                        settings_limits::maxInspectorWidth)});
  return async::ready();
}

QFuture<void> SettingsServiceImpl::flush() {
  // Only a delayed width write is flushed. Writes from writeThenPublish are already under way and
  // are not awaited here.
  if (!hasPendingWrite()) return async::ready();
  // Cancelling the timer keeps the delayed write from running a second time after this one.
  persistTimer_.reset();
  QFuture<void> write = repository_->saveSettings(valueToWrite());
  // The caller awaits the write itself; its outcome is noted beside.
  (void)noted(write);
  return write;
}

QStringList SettingsServiceImpl::normalizeColumns(const QStringList& columnIds) {
  QStringList kept;
  for (const QString& id : columnIds) {
    // Unknown ids and repeats are dropped, keeping first positions. For example, known ids [a, a,
    // x] where x is unknown give [a].
    if (isKnownColumnId(id) && !kept.contains(id)) kept.push_back(id);
  }
  // "name" is always present; with the example above the result becomes [name, a].
  if (!kept.contains(QStringLiteral("name"))) kept.prepend(QStringLiteral("name"));
  return kept;
}

ColumnWidths SettingsServiceImpl::normalizeColumnWidths(const ColumnWidths& widths) {
  ColumnWidths kept;
  for (const auto& entry : widths) {
    // Unknown columns and NaN widths are dropped before clamping, since std::clamp of NaN would
    // not give a width in range.
    if (!isKnownColumnId(entry.columnId) || std::isnan(entry.width)) continue;
    const double width =
        std::clamp(entry.width, settings_limits::minColumnWidth, settings_limits::maxColumnWidth);
    auto existing = std::find_if(kept.begin(), kept.end(), [&](const ColumnWidth& w) {
      return w.columnId == entry.columnId;
    });
    if (existing != kept.end()) {
      existing->width = width;  // A map holds one width per column: the later one.
    } else {
      kept.push_back({entry.columnId, width});
    }
  }
  return kept;
}

QStringList SettingsServiceImpl::normalizeFilters(const QStringList& filters) {
  QStringList kept;
  QStringList keptLower;
  for (const QString& filter : filters) {
    const QString trimmed = filter.trimmed();
    const QString lower = trimmed.toLower();
    // Empty filters and ones equal to a kept filter ignoring case are skipped, and the first
    // spelling is kept.
    if (trimmed.isEmpty() || keptLower.contains(lower)) continue;
    kept.push_back(trimmed);
    keptLower.push_back(lower);
    // At most five filters are kept; the rest of the input is ignored.
    if (kept.size() == 5) break;
  }
  return kept;
}

}  // namespace kestrune::app
