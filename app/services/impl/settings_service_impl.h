#pragma once

#include <QList>
#include <QObject>
#include <cstdint>
#include <map>
#include <memory>

#include "app/repositories/settings_repository.h"
#include "app/services/settings_service.h"
#include "app/services/timer_source.h"
#include "app/utils/logger.h"
namespace kestrune::app {

// Holds the current settings, normalises changes and persists them through the settings repository.
class SettingsServiceImpl : public SettingsService {
 public:
  // Delay between the last width change and its write.
  static constexpr int kPersistDelayMs = 400;

  // Without a timer source the service uses QTimer.
  explicit SettingsServiceImpl(std::shared_ptr<SettingsRepository> repository,
                               std::shared_ptr<TimerSource> timers = nullptr);

  Observable<AppSettingsPtr>& settings() override { return settings_; }
  Observable<std::optional<SettingsStoreFailure>>& storeFailure() override { return storeFailure_; }
  Observable<std::optional<SettingsFileSetAside>>& setAsideFile() override { return setAside_; }

  QFuture<void> initialize() override;
  QFuture<void> updatePollingIntervalMs(std::int64_t pollingIntervalMs) override;
  QFuture<void> updateRememberTreeExpansion(bool value) override;
  QFuture<void> updatePrivacyMode(bool value) override;
  QFuture<void> updateReduceMotion(bool value) override;
  QFuture<void> updateRowHeatmap(bool value) override;
  QFuture<void> updateVisibleColumns(QStringList columnIds) override;
  QFuture<void> updateProcessSort(ProcessSortColumn column,
                                  ProcessSortDirection direction) override;
  QFuture<void> updateSavedFilters(QStringList filters) override;
  QFuture<void> addSavedFilter(QString filter) override;
  QFuture<void> updateColumnWidths(ColumnWidths widths) override;
  QFuture<void> updateInspectorWidth(double width) override;
  QFuture<void> flush() override;

  // Returns whether a delayed write is pending.
  bool hasPendingWrite() const { return persistTimer_ && persistTimer_->isActive(); }

  // Returns the known column ids of `columnIds` in order without repeats, "name" first when
  // missing.
  static QStringList normalizeColumns(const QStringList& columnIds);
  // Returns the known columns' widths in order, clamped to the column width limits; non-numbers are
  // dropped.
  static ColumnWidths normalizeColumnWidths(const ColumnWidths& widths);
  // Returns the first five trimmed, non-empty filters that differ in more than their capitals.
  static QStringList normalizeFilters(const QStringList& filters);

 private:
  QFuture<void> writeThenPublish(const AppSettingsChanges& changes);
  void publishThenPersistLater(const AppSettingsChanges& changes);
  // Returns the published value with the changes of the writes under way applied in call order.
  AppSettingsPtr valueToWrite() const;
  void onPersistTimer();
  // Notes how a write ended: a failure of a kind not yet told is published, a good write forgets
  // the kinds told.
  void noteWrite(const std::exception_ptr& failure);
  // Returns a future that notes the outcome of `write` and then completes; it never fails.
  QFuture<void> noted(const QFuture<void>& write);

  std::shared_ptr<SettingsRepository> repository_;
  Observable<AppSettingsPtr> settings_{AppSettings::builtIn()};
  Observable<std::optional<SettingsStoreFailure>> storeFailure_;
  Observable<std::optional<SettingsFileSetAside>> setAside_;
  // The failures told since the last good write.
  QList<SettingsStoreFailure> told_;
  std::shared_ptr<TimerSource> timers_;
  // Changes written but not yet published, by write number.
  std::map<std::uint64_t, AppSettingsChanges> unpublished_;
  std::uint64_t nextWrite_ = 0;
  QObject context_;
  std::unique_ptr<TimerHandle> persistTimer_;
  Logger logger_{QStringLiteral("SettingsService")};
};

}  // namespace kestrune::app
