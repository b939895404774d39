#pragma once

#include <QFuture>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "app/l10n/l10n.h"
#include "app/models/app_settings.h"
#include "app/repositories/settings_repository.h"
#include "app/utils/observable.h"

namespace kestrune::app {

// A failure of the preference store: the file it could not write (empty when unknown) and why, in
// both languages.
struct SettingsStoreFailure {
  QString path;
  TextInBothLanguages reason;
  // The store was refused at start-up: the stored settings were not read, the defaults hold, and
  // nothing is written until the app quits.
  bool refusedAtStart = false;
  bool operator==(const SettingsStoreFailure&) const = default;
};

// Holds the current settings as an observable value and persists every change. A change the store
// cannot keep stays in effect in memory; the store's failure is told once per kind.
class SettingsService {
 public:
  virtual ~SettingsService() = default;

  // The current settings; a new value is published on every change.
  virtual Observable<AppSettingsPtr>& settings() = 0;

  // The store's latest failure of a kind not yet told since the last good write; none after a good
  // write.
  virtual Observable<std::optional<SettingsStoreFailure>>& storeFailure() = 0;

  // The settings file that could not be parsed at start-up and was set aside, so that the
  // defaults hold; none when the stored settings were read.
  virtual Observable<std::optional<SettingsFileSetAside>>& setAsideFile() = 0;

  // Loads the stored settings and publishes them.
  virtual QFuture<void> initialize() = 0;

  // Write-then-publish updates (the value is normalised first; a failed write publishes the value
  // all the same and reports through storeFailure).
  virtual QFuture<void> updatePollingIntervalMs(std::int64_t pollingIntervalMs) = 0;
  virtual QFuture<void> updateRememberTreeExpansion(bool value) = 0;
  virtual QFuture<void> updatePrivacyMode(bool value) = 0;
  virtual QFuture<void> updateReduceMotion(bool value) = 0;
  virtual QFuture<void> updateRowHeatmap(bool value) = 0;
  virtual QFuture<void> updateVisibleColumns(QStringList columnIds) = 0;
  virtual QFuture<void> updateProcessSort(ProcessSortColumn column,
                                          ProcessSortDirection direction) = 0;
  virtual QFuture<void> updateSavedFilters(QStringList filters) = 0;
  virtual QFuture<void> addSavedFilter(QString filter) = 0;

  // Publish-then-delayed-write updates: published at once, written 400 ms after the last change.
  virtual QFuture<void> updateColumnWidths(ColumnWidths widths) = 0;
  virtual QFuture<void> updateInspectorWidth(double width) = 0;

  // Writes a pending delayed change now.
  virtual QFuture<void> flush() = 0;
};

}  // namespace kestrune::app
