#pragma once

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWindow>
#include <functional>
#include <memory>

#include "runtime/plugin_registry.h"
#include "runtime/plugins/platform_info_plugins.h"
#include "runtime/plugins/window_controls.h"

class QWidget;
class QWindow;

namespace kestrune::runtime {

// How the window's title bar looks: the system's, or hidden (frameless; the app draws its own
// window buttons and drag areas).
enum class TitleBarStyle { normal, hidden };

// What the app asks of its window before it is shown.
struct WindowOptions {
  QSize size;
  bool center = false;
  QSize minimumSize;
  QString title;
  TitleBarStyle titleBarStyle = TitleBarStyle::normal;
};

// The desktop window manager over the view's top-level QWidget: sizes, centring, title, title bar,
// visibility, full screen and maximise, and the exit request. Runs on the event loop.
class WindowManager : public QObject, public WindowControls {
  Q_OBJECT

 public:
  // The band along each edge of a frameless window that resizes it.
  static constexpr int kResizeBorder = 6;

  WindowManager(QWidget* view, std::shared_ptr<ScreenInformation> screens);
  ~WindowManager() override;

  // The managed window; fails with PluginError when the view has none.
  QWidget& window() const;

  // Completes when the window can take calls (fails when there is no window).
  QFuture<void> ensureInitialized();

  // In a later turn of the event loop: applies `options` (title bar, leave full screen, unmaximise,
  // restore from minimised, size, centre, minimum size, title), then calls `ready`. The returned
  // future completes once `ready` was called, and fails when applying failed.
  QFuture<void> waitUntilReadyToShow(const WindowOptions& options, std::function<void()> ready);

  void setTitleBarStyle(TitleBarStyle style);
  TitleBarStyle titleBarStyle() const { return titleBarStyle_; }
  void setTitle(const QString& title);
  void setSize(QSize size);
  void setMinimumSize(QSize size);
  // Centres the window on the display under the pointer, else on the primary display.
  void center();
  void show();
  void focus();
  void maximize();
  void unmaximize();
  // Brings back a minimised window.
  void restore();

  // Sets what decides whether a close may go ahead: a close (the window's button, the Quit key,
  // close()) is held until the returned future completes, then goes ahead. Empty: closes at once.
  void setExitRequestHandler(std::function<QFuture<void>()> handler) {
    exitHandler_ = std::move(handler);
  }

  void startSystemMove() override;
  void toggleMaximized() override;
  bool isMaximized() const override;
  bool isFullScreen() const override;
  void setFullScreen(bool fullScreen) override;
  void minimize() override;
  void close() override;

  // The window edges under `pos` (window coordinates) that a press there resizes.
  Qt::Edges resizeEdgesAt(QPoint pos) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool handleClose(QEvent* event);
  bool handleEdgePointer(QEvent* event);
  void attachToWindowHandle();
  void setEdgeCursor(Qt::Edges edges);

  QPointer<QWidget> view_;
  QPointer<QWindow> handle_;
  std::shared_ptr<ScreenInformation> screens_;
  TitleBarStyle titleBarStyle_ = TitleBarStyle::normal;
  std::function<QFuture<void>()> exitHandler_;
  bool exitPending_ = false;
  bool exitApproved_ = false;
  bool edgeCursorShown_ = false;
};

// Publishes WindowManager (also as WindowControls).
struct WindowManagerPlugin {
  static void registerWith(PluginRegistrar& registrar);
};

}  // namespace kestrune::runtime
