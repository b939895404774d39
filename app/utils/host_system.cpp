/*
 * Reports the system the app runs on, chosen at compile time from Qt's platform macros, and
 * derives the icon cache folder from the user's generic cache location.
 */
#include "app/utils/host_system.h"

#include <QStandardPaths>
#include <QSysInfo>

namespace kestrune::app {

QString hostSystemName() {
#if defined(Q_OS_MACOS)
  return QStringLiteral("macos");
#elif defined(Q_OS_LINUX)
  return QStringLiteral("linux");
#else
  return QSysInfo::kernelType();
#endif
}

bool hostIsMacOS() {
#if defined(Q_OS_MACOS)
  return true;
#else
  return false;
#endif
}

QString hostSystemDisplayName() {
#if defined(Q_OS_MACOS)
  return QStringLiteral("macOS");
#elif defined(Q_OS_LINUX)
  return QStringLiteral("Linux");
#else
  return QSysInfo::kernelType();
#endif
}

QString processIconCacheDirectory() {
  const QString home = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  // With no writable cache location the result stays empty; appending the suffix to an empty
  // string would instead name a folder at the file-system root.
  if (home.isEmpty()) return {};
  return home + QStringLiteral("/Kestrune/process-icons");
}

}  // namespace kestrune::app
