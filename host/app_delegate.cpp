/*
 * Gives the application its organization, application, display and desktop-file names when
 * constructed, and sets quit-on-last-window-closed from the delegate's own policy.
 */
#include "host/app_delegate.h"

#include <QApplication>

namespace kestrune::host {

AppDelegate::AppDelegate(QApplication& application) : QObject(&application) {
  QApplication::setOrganizationName(QStringLiteral("Kestrune"));
  QApplication::setOrganizationDomain(QStringLiteral("kestrune.app"));
  QApplication::setApplicationName(QStringLiteral("Kestrune"));
  QApplication::setApplicationDisplayName(QStringLiteral("Kestrune"));
  QApplication::setDesktopFileName(QStringLiteral("app.kestrune.Kestrune"));
  // Qt's setting follows the static policy, which returns true.
  QApplication::setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
}

}  // namespace kestrune::host
