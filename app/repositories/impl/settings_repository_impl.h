#pragma once

#include <QLocale>
#include <QSettings>
#include <functional>
#include <memory>

#include "app/repositories/settings_repository.h"

namespace kestrune::app {

// Keeps the settings in the platform's preference store (QSettings), one key per setting. The
// store's folder is the user's own: reached without following a link, created 0700, and the file
// kept 0600; a link or another user's folder or file in their place is refused, never followed.
class SettingsRepositoryImpl : public SettingsRepository {
 public:
  // Opens the preference store over its file; called at first need, only once the file's folder
  // and the file itself passed the checks, since opening the store reads the file.
  using StoreOpener = std::function<std::shared_ptr<QSettings>()>;

  // Keeps the settings in the file at `storePath` through the store `openStore` gives;
  // `systemLocale` gives the system's locale (QLocale::system() when empty).
  SettingsRepositoryImpl(QString storePath, StoreOpener openStore,
                         std::function<QLocale()> systemLocale = {});
  // Uses a store that is open already (tests pass a QSettings over a temporary file).
  explicit SettingsRepositoryImpl(std::shared_ptr<QSettings> store,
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

  std::optional<SettingsStoreRefusal> storeRefusal() const override;
  std::optional<SettingsFileSetAside> setAsideFile() const override { return setAside_; }

 private:
  // The store to read from: none when it was refused at the first read (the settings then read as
  // the defaults).
  QSettings* readableStore();
  // The store, opened at first need; the caller has checked its folder and file.
  QSettings& openedStore();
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

  QString storePath_;
  StoreOpener openStore_;
  std::shared_ptr<QSettings> store_;
  std::function<QLocale()> systemLocale_;
  // Whether the first read checked the store, and why it refused it.
  bool storeChecked_ = false;
  std::optional<TextInBothLanguages> refusal_;
  // Whether the store was opened and a file it could not read was moved aside.
  bool storeOpened_ = false;
  // The file it could not read, when there was one.
  std::optional<SettingsFileSetAside> setAside_;
};

}  // namespace kestrune::app
