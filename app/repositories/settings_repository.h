#pragma once

#include <QFuture>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "app/l10n/l10n.h"
#include "app/models/app_settings.h"
#include "app/utils/errors.h"

namespace kestrune::app {

// A write the preference store could not make: the file it keeps the settings in and why, in both
// languages (the system's reason is the same in both).
class SettingsWriteError : public FileError {
 public:
  SettingsWriteError(QString path, TextInBothLanguages reason)
      : FileError(
            QStringLiteral("Could not write the settings to %1: %2.").arg(path, reason.english),
            QStringLiteral("Die Einstellungen konnten nicht in %1 geschrieben werden: %2.")
                .arg(path, reason.german)),
        path_(std::move(path)),
        reason_(std::move(reason)) {}

  const QString& path() const { return path_; }
  const TextInBothLanguages& reason() const { return reason_; }

 private:
  QString path_;
  TextInBothLanguages reason_;
};

// A preference store that is not used at all: the file it would keep the settings in and why.
struct SettingsStoreRefusal {
  QString path;
  TextInBothLanguages reason;
};

// A settings file the store could not parse, set aside when the settings were first read: where
// it was, and where it is now (empty when it could not be kept and was removed).
struct SettingsFileSetAside {
  QString path;
  QString keptAs;
  bool operator==(const SettingsFileSetAside&) const = default;
};

// The user's settings in the platform's preference store.
class SettingsRepository {
 public:
  virtual ~SettingsRepository() = default;

  // Reads all thirteen settings; fails with a TypeError when a key holds a value of another type.
  virtual QFuture<AppSettingsPtr> getSettings() = 0;

  // Writes all thirteen settings; fails with a SettingsWriteError when the store cannot keep them.
  virtual QFuture<void> saveSettings(AppSettingsPtr settings) = 0;

  // Why the store was refused when the settings were first read (its folder or file a link,
  // another user's or not a plain file): the settings then read as the defaults and every save
  // fails with this reason until the app quits. None while the store is in use.
  virtual std::optional<SettingsStoreRefusal> storeRefusal() const = 0;

  // The file the first read found unparsable and set aside (the settings then read as the
  // defaults); none when the stored settings were read.
  virtual std::optional<SettingsFileSetAside> setAsideFile() const = 0;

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
