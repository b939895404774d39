#pragma once

#include <QFuture>
#include <QObject>
#include <QSize>

class QShortcut;
class QWidget;

namespace kestrune::runtime {
class WindowControls;
class WindowManager;
}  // namespace kestrune::runtime

namespace kestrune::app {

// The window the app asks for.
inline constexpr QSize kWindowSize{1180, 760};
inline constexpr QSize kWindowMinimumSize{900, 560};
inline constexpr auto kWindowTitle = "Kestrune";

// Asks the window manager for the app's window (hidden title bar, leave full screen, unmaximise,
// restore, 1180 x 760, centred, minimum 900 x 560, "Kestrune") and then, without waiting for it,
// sets the title and the minimum size again, shows the window and focuses it. Completes when the
// options were applied and that ready step was started.
QFuture<void> configureDesktopWindow(runtime::WindowManager& windowManager);

// F11 (with no modifier, repeats included) toggles full screen anywhere in `scope`'s window.
class DesktopWindowShortcuts : public QObject {
  Q_OBJECT

 public:
  DesktopWindowShortcuts(QWidget* scope, runtime::WindowControls& window);

  // Leaves full screen when in it, else enters it.
  void toggleDesktopFullscreen();

 private:
  runtime::WindowControls& window_;
  QShortcut* shortcut_;
};

}  // namespace kestrune::app
