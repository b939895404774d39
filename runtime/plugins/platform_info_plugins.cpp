/*
 * Answers screen and cursor queries from Qt's screen list and finds the window of the engine
 * context's view. It holds three plugins that each publish one service: a device-information
 * snapshot, screen information, and the engine context bound to the registrar's view.
 */
#include "runtime/plugins/platform_info_plugins.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSysInfo>
#include <QWidget>

namespace kestrune::runtime {

QPoint ScreenInformation::cursorPosition() const {
  return QCursor::pos();
}

QList<QRect> ScreenInformation::displays() const {
  QList<QRect> areas;
  // The primary screen comes first, then the others in Qt's order. Each entry is available
  // geometry, which leaves out space the system reserves.
  if (QScreen* primary = QGuiApplication::primaryScreen())
    areas.push_back(primary->availableGeometry());
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screen != QGuiApplication::primaryScreen()) areas.push_back(screen->availableGeometry());
  }
  return areas;
}

QRect ScreenInformation::displayAt(QPoint point) const {
  // A point on no screen falls back to the primary screen, and with no screen at all an empty
  // rect.
  if (QScreen* screen = QGuiApplication::screenAt(point)) return screen->availableGeometry();
  if (QScreen* primary = QGuiApplication::primaryScreen()) return primary->availableGeometry();
  return {};
}

QWidget* EngineContext::window() const {
  // With no view there is no window, so the result is null.
  return view_ ? view_->window() : nullptr;
}

void DeviceInformationPlugin::registerWith(PluginRegistrar& registrar) {
  // The system values are read once, at registration, and later changes are not seen.
  registrar.publish(std::make_shared<DeviceInformation>(DeviceInformation{
      QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion(),
      QSysInfo::currentCpuArchitecture(), QSysInfo::machineHostName()}));
}

void ScreenInformationPlugin::registerWith(PluginRegistrar& registrar) {
  registrar.publish(std::make_shared<ScreenInformation>());
}

void EngineContextPlugin::registerWith(PluginRegistrar& registrar) {
  registrar.publish(std::make_shared<EngineContext>(registrar.view()));
}

}  // namespace kestrune::runtime
