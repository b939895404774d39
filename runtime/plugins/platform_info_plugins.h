#pragma once

// Three small platform plugins: device information, screen information and the engine context.

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include "runtime/plugin_registry.h"

class QWidget;

namespace kestrune::runtime {

class ViewHost;

// The machine and system the app runs on.
struct DeviceInformation {
  QString productName;
  QString kernelType;
  QString kernelVersion;
  QString cpuArchitecture;
  QString hostName;
};

// The displays and the pointer.
class ScreenInformation {
 public:
  virtual ~ScreenInformation() = default;

  // The pointer's position in global coordinates.
  virtual QPoint cursorPosition() const;
  // The available area of every display, the primary one first.
  virtual QList<QRect> displays() const;
  // The available area of the display under `point`, else of the primary display; empty without
  // any.
  virtual QRect displayAt(QPoint point) const;
};

// Gives other plugins the view host and its window.
class EngineContext {
 public:
  explicit EngineContext(QWidget* view) : view_(view) {}

  QWidget* view() const { return view_; }
  QWidget* window() const;

 private:
  QWidget* view_;
};

// Registration of the three; each publishes its service under the interface above.
struct DeviceInformationPlugin {
  static void registerWith(PluginRegistrar& registrar);
};
struct ScreenInformationPlugin {
  static void registerWith(PluginRegistrar& registrar);
};
struct EngineContextPlugin {
  static void registerWith(PluginRegistrar& registrar);
};

}  // namespace kestrune::runtime
