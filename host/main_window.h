#pragma once

#include <QMainWindow>

namespace kestrune::runtime {
class ViewHost;
}

namespace kestrune::host {

// The main window: hosts the view host (which loads the app library) and registers the platform
// plugins with it in the same step, before the app's entry runs.
class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // The window's geometry until the app sets its own.
  static constexpr QRect kInitialGeometry{QPoint(200, 200), QSize(1180, 760)};

  // Loads the app library from `appLibraryPath` (the bundle's App when empty).
  explicit MainWindow(const QString& appLibraryPath = {}, QWidget* parent = nullptr);

  runtime::ViewHost& viewHost() const { return *viewHost_; }

 private:
  void awakeFromNib(const QString& appLibraryPath);

  runtime::ViewHost* viewHost_ = nullptr;
};

}  // namespace kestrune::host
