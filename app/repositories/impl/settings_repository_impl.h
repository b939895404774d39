#pragma once

#include <QLocale>
#include <QSettings>
#include <functional>
#include <memory>

#include "app/repositories/settings_repository.h"

namespace kestrune::app {

// Keeps the settings in the platform's preference store (QSettings), one key per setting.
class SettingsRepositoryImpl : public SettingsRepository {
 public:
  // Uses `store` when given (tests pass a QSettings over a temporary file), else the application's
  // default QSettings at first need; `systemLocale` gives the system's locale (QLocale::system()
  // when empty).
  explicit SettingsRepositoryImpl(std::shared_ptr<QSettings> store = nullptr,
                                  std::function<QLocale()> systemLocale = {});

  QFuture<AppSettingsPtr> getSettings() override;
  QFuture<void> saveSettings(AppSettingsPtr settings) override;

  QFuture<std::int64_t> getPollingIntervalMs() override;
  QFuture<bool> getRememberTreeExpansion() override;
  QFuture<QStringList> getSavedFilters() override;
  QFuture<QStringList> getVisibleColumns() override;
  QFuture<ColumnWidths> getColumnWidths() override;
  QFuture<double> getInspectorWidth() override;
  QFuture<ProcessSortColumn> getProcessSortColumn() override;
  QFuture<ProcessSortDirection> getProcessSortDirection() override;
  QFuture<AppAppearanceMode> getAppearanceMode() override;
  QFuture<bool> getPrivacyMode() override;
  QFuture<bool> getReduceMotion() override;
  QFuture<bool> getRowHeatmap() override;
  QFuture<QString> getLanguageCode() override;

 private:
  QSettings& ensureInitialized();
  // Replaces the store by a new handle on the same file: its status then tells of later work only.
  void reopenStore();
  AppSettingsPtr read();
  std::int64_t readPollingIntervalMs();
  bool readRememberTreeExpansion();
  QStringList readSavedFilters();
  QStringList readVisibleColumns();
  ColumnWidths readColumnWidths();
  double readInspectorWidth();
  ProcessSortColumn readProcessSortColumn();
  ProcessSortDirection readProcessSortDirection();
  AppAppearanceMode readAppearanceMode();
  bool readPrivacyMode();
  bool readReduceMotion();
  bool readRowHeatmap();
  QString readLanguageCode();
  QString defaultLanguageCode() const;

  std::shared_ptr<QSettings> store_;
  std::function<QLocale()> systemLocale_;
  bool storeChecked_ = false;
};

}  // namespace kestrune::app
