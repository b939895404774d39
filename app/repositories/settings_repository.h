#pragma once

#include <QFuture>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "app/models/app_settings.h"

namespace kestrune::app {

// The user's settings in the platform's preference store.
class SettingsRepository {
 public:
  virtual ~SettingsRepository() = default;

  // Reads all thirteen settings; fails with a TypeError when a key holds a value of another type.
  virtual QFuture<AppSettingsPtr> getSettings() = 0;

  // Writes all thirteen settings.
  virtual QFuture<void> saveSettings(AppSettingsPtr settings) = 0;

  virtual QFuture<std::int64_t> getPollingIntervalMs() = 0;
  virtual QFuture<bool> getRememberTreeExpansion() = 0;
  virtual QFuture<QStringList> getSavedFilters() = 0;
  virtual QFuture<QStringList> getVisibleColumns() = 0;
  virtual QFuture<ColumnWidths> getColumnWidths() = 0;
  virtual QFuture<double> getInspectorWidth() = 0;
  virtual QFuture<ProcessSortColumn> getProcessSortColumn() = 0;
  virtual QFuture<ProcessSortDirection> getProcessSortDirection() = 0;
  virtual QFuture<AppAppearanceMode> getAppearanceMode() = 0;
  virtual QFuture<bool> getPrivacyMode() = 0;
  virtual QFuture<bool> getReduceMotion() = 0;
  virtual QFuture<bool> getRowHeatmap() = 0;
  virtual QFuture<QString> getLanguageCode() = 0;
};

}  // namespace kestrune::app
