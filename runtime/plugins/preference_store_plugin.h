#pragma once

#include <QSettings>
#include <QString>
#include <memory>

#include "runtime/plugin_registry.h"

namespace kestrune::runtime {

// The store's file cannot be used. The text is the English sentence the log keeps; the problem and
// the path let the app say it in the user's language.
class PreferenceFileError : public PluginError {
 public:
  enum class Problem { notRegularFile, tooLarge };

  PreferenceFileError(Problem problem, QString path);

  Problem problem() const { return problem_; }
  const QString& path() const { return path_; }

 private:
  Problem problem_;
  QString path_;
};

// The key-value preference store: one INI file in the user's configuration folder,
// $XDG_CONFIG_HOME/<organisation>/<application>.conf (~/.config/Kestrune/Kestrune.conf).
class PreferenceStore {
 public:
  // A store file larger than this is not read.
  static constexpr qint64 kMaxFileBytes = 1024 * 1024;

  // Uses `filePath` when given, else the path above, looked up at first need.
  explicit PreferenceStore(QString filePath = {}) : filePath_(std::move(filePath)) {}

  // The store's file path.
  QString filePath() const;

  // The store, opened at the first call; fails with PreferenceFileError when the file is not a
  // regular file or is larger than kMaxFileBytes (reading a pipe or device would hang or never
  // end).
  std::shared_ptr<QSettings> settings();

 private:
  QString filePath_;
  std::shared_ptr<QSettings> settings_;
};

// Publishes the PreferenceStore.
struct PreferenceStorePlugin {
  static void registerWith(PluginRegistrar& registrar);
};

}  // namespace kestrune::runtime
