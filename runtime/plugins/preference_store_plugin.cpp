/*
 * Resolves the preference file's path, opens it as an INI QSettings at the first settings() call
 * after checking any existing file, and hands out that one cached object from then on.
 * Registration publishes a store that uses the default path.
 */
#include "runtime/plugins/preference_store_plugin.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

namespace kestrune::runtime {
namespace {

// An empty organisation or application name would leave an empty folder or file name, so the fixed
// name stands in.
QString nameOr(const QString& name, const char* fallback) {
  return name.isEmpty() ? QString::fromLatin1(fallback) : name;
}

QString preferenceFileText(PreferenceFileError::Problem problem, const QString& path) {
  switch (problem) {
    case PreferenceFileError::Problem::tooLarge:
      return QStringLiteral("The preference file %1 is larger than %2 bytes.")
          .arg(path, QString::number(PreferenceStore::kMaxFileBytes));
    case PreferenceFileError::Problem::notRegularFile:
      // Breaks out so the not-regular-file sentence after the switch serves this case.
      break;
  }
  return QStringLiteral("The preference file %1 is not a regular file.").arg(path);
}

}  // namespace

PreferenceFileError::PreferenceFileError(Problem problem, QString path)
    : PluginError(preferenceFileText(problem, path)), problem_(problem), path_(std::move(path)) {}

QString PreferenceStore::filePath() const {
  if (!filePath_.isEmpty()) return filePath_;
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QLatin1Char('/') + nameOr(QCoreApplication::organizationName(), "Kestrune") +
         QLatin1Char('/') + nameOr(QCoreApplication::applicationName(), "Kestrune") +
         QStringLiteral(".conf");
}

std::shared_ptr<QSettings> PreferenceStore::settings() {
  // Later calls reuse the opened store without checking the file again.
  if (settings_) return settings_;
  const QString path = filePath();
  const QFileInfo info(path);
  // A missing file passes both checks; QSettings then starts empty and writes the file when it
  // saves.
  if (info.exists() && !info.isFile()) {
    throw PreferenceFileError(PreferenceFileError::Problem::notRegularFile, path);
  }
  if (info.exists() && info.size() > kMaxFileBytes) {
    throw PreferenceFileError(PreferenceFileError::Problem::tooLarge, path);
  }
  settings_ = std::make_shared<QSettings>(path, QSettings::IniFormat);
  return settings_;
}

void PreferenceStorePlugin::registerWith(PluginRegistrar& registrar) {
  registrar.publish(std::make_shared<PreferenceStore>());
}

}  // namespace kestrune::runtime
