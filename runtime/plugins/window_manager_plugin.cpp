/*
 * Drives the view's top-level widget: options applied before showing, title bar, size, placement
 * and window states. A filter on the widget holds close requests for the exit handler and
 * re-attaches to the native QWindow when the widget is shown or its id changes. A filter on that
 * QWindow works only while the title bar is hidden: it turns pointer moves near the edges into
 * resize cursors and left presses there into system resizes. Every call goes through window(),
 * which throws when the view is gone.
 */
#include "runtime/plugins/window_manager_plugin.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFutureWatcher>
#include <QMouseEvent>
#include <QPromise>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace kestrune::runtime {

WindowManager::WindowManager(QWidget* view, std::shared_ptr<ScreenInformation> screens)
    : view_(view), screens_(std::move(screens)) {
  // The native QWindow often exists only after the first show, so this may find none; the Show
  // event attaches later.
  if (view_) view_->window()->installEventFilter(this);
  attachToWindowHandle();
}

WindowManager::~WindowManager() {
  // The edge cursor sits on the application-wide override stack, so the entry this object pushed
  // is popped with it.
  if (edgeCursorShown_) QGuiApplication::restoreOverrideCursor();
}

QWidget& WindowManager::window() const {
  if (!view_) throw PluginError(QStringLiteral("The window manager has no window."));
  return *view_->window();
}

QFuture<void> WindowManager::ensureInitialized() {
  try {
    window();
    return QtFuture::makeReadyFuture();
  } catch (...) {
    return QtFuture::makeExceptionalFuture<void>(std::current_exception());
  }
}

QFuture<void> WindowManager::waitUntilReadyToShow(const WindowOptions& options,
                                                  std::function<void()> ready) {
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  QFuture<void> result = promise->future();
  // Queued with this as context: the options are applied only after the caller returns to the
  // event loop, and not at all if the manager is gone.
  QTimer::singleShot(0, this, [this, options, ready = std::move(ready), promise] {
    try {
      setTitleBarStyle(options.titleBarStyle);
      // Full screen, maximised and minimised states are left first, so the size and centring below
      // act on the normal geometry.
      setFullScreen(false);
      unmaximize();
      restore();
      if (options.size.isValid()) setSize(options.size);
      if (options.center) center();
      if (options.minimumSize.isValid()) setMinimumSize(options.minimumSize);
      if (!options.title.isNull()) setTitle(options.title);
      // A throw from ready also fails the returned future; finish runs either way.
      if (ready) ready();
    } catch (...) {
      promise->setException(std::current_exception());
    }
    promise->finish();
  });
  return result;
}

void WindowManager::setTitleBarStyle(TitleBarStyle style) {
  QWidget& w = window();
  titleBarStyle_ = style;
  const bool visible = w.isVisible();
  w.setWindowFlag(Qt::FramelessWindowHint, style == TitleBarStyle::hidden);
  // Changing window flags hides a shown window.
  if (visible) w.show();
  // A flag change can give the widget a new native window, whose pointer events must be filtered
  // again.
  attachToWindowHandle();
}

void WindowManager::setTitle(const QString& title) {
  window().setWindowTitle(title);
}

void WindowManager::setSize(QSize size) {
  window().resize(size);
}

void WindowManager::setMinimumSize(QSize size) {
  window().setMinimumSize(size);
}

void WindowManager::center() {
  QWidget& w = window();
  const QRect area = screens_ ? screens_->displayAt(screens_->cursorPosition()) : QRect();
  if (area.isEmpty()) return;
  // Example: a 1920x1080 display at the origin has centre (959, 539); an 800x600 frame moved there
  // gets its top-left at (560, 240). The frame includes the system title bar.
  QRect frame = w.frameGeometry();
  frame.moveCenter(area.center());
  w.move(frame.topLeft());
}

void WindowManager::show() {
  window().show();
}

void WindowManager::focus() {
  QWidget& w = window();
  w.raise();
  w.activateWindow();
}

void WindowManager::maximize() {
  window().setWindowState(window().windowState() | Qt::WindowMaximized);
}

void WindowManager::unmaximize() {
  window().setWindowState(window().windowState() & ~Qt::WindowMaximized);
}

void WindowManager::restore() {
  window().setWindowState(window().windowState() & ~Qt::WindowMinimized);
}

void WindowManager::startSystemMove() {
  QWindow* handle = window().windowHandle();
  if (handle) handle->startSystemMove();
}

void WindowManager::toggleMaximized() {
  if (isMaximized()) {
    unmaximize();
  } else {
    maximize();
  }
}

bool WindowManager::isMaximized() const {
  return window().isMaximized();
}

bool WindowManager::isFullScreen() const {
  return window().isFullScreen();
}

void WindowManager::setFullScreen(bool fullScreen) {
  QWidget& w = window();
  if (fullScreen == w.isFullScreen()) return;
  w.setWindowState(fullScreen ? (w.windowState() | Qt::WindowFullScreen)
                              : (w.windowState() & ~Qt::WindowFullScreen));
}

void WindowManager::minimize() {
  window().setWindowState(window().windowState() | Qt::WindowMinimized);
}

void WindowManager::close() {
  window().close();
}

Qt::Edges WindowManager::resizeEdgesAt(QPoint pos) const {
  const QWidget& w = window();
  Qt::Edges edges;
  if (w.isMaximized() || w.isFullScreen()) return edges;
  if (pos.x() < kResizeBorder) edges |= Qt::LeftEdge;
  if (pos.x() >= w.width() - kResizeBorder) edges |= Qt::RightEdge;
  if (pos.y() < kResizeBorder) edges |= Qt::TopEdge;
  // Example: in an 800x600 window, (3, 598) lies in the left band (x < 6) and the bottom band (y
  // >= 594), giving Left|Bottom.
  if (pos.y() >= w.height() - kResizeBorder) edges |= Qt::BottomEdge;
  return edges;
}

bool WindowManager::eventFilter(QObject* watched, QEvent* event) {
  if (!view_) return false;
  QWidget* w = view_->window();
  if (watched == w) {
    if (event->type() == QEvent::Close) return handleClose(event);
    if (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange)
      attachToWindowHandle();
    return false;
  }
  // Pointer events come from the QWindow filter and are handled only while the app draws its own
  // chrome.
  if (watched == handle_ && titleBarStyle_ == TitleBarStyle::hidden)
    return handleEdgePointer(event);
  return false;
}

void WindowManager::attachToWindowHandle() {
  QWindow* handle = view_ ? view_->window()->windowHandle() : nullptr;
  if (handle == handle_) return;
  if (handle_) handle_->removeEventFilter(this);
  handle_ = handle;
  // The platform window sees every pointer event before any widget does, tracked or not.
  if (handle_) handle_->installEventFilter(this);
}

bool WindowManager::handleClose(QEvent* event) {
  // Without a handler, or once the handler's future has finished, the close goes through.
  if (!exitHandler_ || exitApproved_) return false;
  // Ignoring the event keeps the window open while the handler works; a second close meanwhile is
  // swallowed without calling the handler again.
  event->ignore();
  if (exitPending_) return true;
  exitPending_ = true;
  QFuture<void> done;
  try {
    done = exitHandler_();
  } catch (...) {
    // A throwing handler counts as done at once, so the close is not held.
    done = QtFuture::makeReadyFuture();
  }
  auto* watcher = new QFutureWatcher<void>(this);
  // finished also fires for a failed future, and it is connected before setFuture so it cannot be
  // missed. The repeated close then passes the filter because exitApproved_ is set.
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
    watcher->deleteLater();
    exitApproved_ = true;
    if (view_) view_->window()->close();
  });
  watcher->setFuture(done);
  return true;
}

bool WindowManager::handleEdgePointer(QEvent* event) {
  const auto type = event->type();
  if (type == QEvent::Leave) {
    setEdgeCursor({});
    return false;
  }
  if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress) return false;
  auto* mouse = static_cast<QMouseEvent*>(event);
  const Qt::Edges edges = resizeEdgesAt(mouse->position().toPoint());
  if (type == QEvent::MouseMove) {
    // While a button is held, as during a drag, the cursor is left as it is.
    if (mouse->buttons() == Qt::NoButton) setEdgeCursor(edges);
    return false;
  }
  if (edges && mouse->button() == Qt::LeftButton && handle_) {
    setEdgeCursor({});
    // The press is consumed so no widget sees it, and the override cursor is dropped before the
    // window system takes over.
    handle_->startSystemResize(edges);
    return true;
  }
  return false;
}

void WindowManager::setEdgeCursor(Qt::Edges edges) {
  Qt::CursorShape shape = Qt::ArrowCursor;
  // Two adjacent edges form a corner and pick a diagonal cursor; otherwise a single side picks a
  // horizontal or vertical one.
  if (edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge)) {
    shape = Qt::SizeFDiagCursor;
  } else if (edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge)) {
    shape = Qt::SizeBDiagCursor;
  } else if (edges & (Qt::LeftEdge | Qt::RightEdge)) {
    shape = Qt::SizeHorCursor;
  } else if (edges & (Qt::TopEdge | Qt::BottomEdge)) {
    shape = Qt::SizeVerCursor;
  }
  // Only one override entry is ever pushed: the first edge pushes it, later edges change it, and
  // leaving the band pops it.
  if (edges && !edgeCursorShown_) {
    QGuiApplication::setOverrideCursor(shape);
    edgeCursorShown_ = true;
  } else if (edges) {
    QGuiApplication::changeOverrideCursor(shape);
  } else if (edgeCursorShown_) {
    QGuiApplication::restoreOverrideCursor();
    edgeCursorShown_ = false;
  }
}

void WindowManagerPlugin::registerWith(PluginRegistrar& registrar) {
  // An already-published ScreenInformation is shared; otherwise the base class serves as the
  // default.
  auto screens = registrar.registry().hasService<ScreenInformation>()
                     ? registrar.registry().sharedService<ScreenInformation>()
                     : std::make_shared<ScreenInformation>();
  auto manager = std::make_shared<WindowManager>(registrar.view(), std::move(screens));
  registrar.publish<WindowManager>(manager);
  registrar.publish<WindowControls>(manager);
}

}  // namespace kestrune::runtime
