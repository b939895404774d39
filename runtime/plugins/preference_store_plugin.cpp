#include "runtime/plugins/preference_store_plugin.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

namespace kestrune::runtime {
namespace {

QString nameOr(const QString& name, const char* fallback) {
  return name.isEmpty() ? QString::fromLatin1(fallback) : name;
}

}  // namespace

QString PreferenceStore::filePath() const {
  if (!filePath_.isEmpty()) return filePath_;
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QLatin1Char('/') + nameOr(QCoreApplication::organizationName(), "Kestrune") +
         QLatin1Char('/') + nameOr(QCoreApplication::applicationName(), "Kestrune") +
         QStringLiteral(".conf");
}

std::shared_ptr<QSettings> PreferenceStore::settings() {
  if (settings_) return settings_;
  const QString path = filePath();
  const QFileInfo info(path);
  if (info.exists() && !info.isFile()) {
    throw PluginError(QStringLiteral("The preference file %1 is not a regular file.").arg(path));
  }
  if (info.exists() && info.size() > kMaxFileBytes) {
    throw PluginError(QStringLiteral("The preference file %1 is larger than %2 bytes.")
                          .arg(path)
                          .arg(kMaxFileBytes));
  }
  settings_ = std::make_shared<QSettings>(path, QSettings::IniFormat);
  return settings_;
}

void PreferenceStorePlugin::registerWith(PluginRegistrar& registrar) {
  registrar.publish(std::make_shared<PreferenceStore>());
}

}  // namespace kestrune::runtime
