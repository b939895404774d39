#pragma once

#include <QFuture>
#include <QStackedWidget>
#include <functional>

namespace kestrune::app {

// The interface's first view: starts building the application root once, shows the loading view
// while that runs, then the root, or the error view when it failed (final; no retry). The two
// start-up views use the light palette and the system's language, and F11 does nothing there.
class AppLauncher : public QStackedWidget {
  Q_OBJECT

 public:
  using RootBuilder = std::function<QFuture<QWidget*>()>;
  enum class Phase { loading, running, failed };

  // `buildRoot` is called once, now (the app passes buildAppRoot).
  explicit AppLauncher(RootBuilder buildRoot, QWidget* parent = nullptr);

  // The application root's future, set once at construction.
  const QFuture<QWidget*>& appRootFuture() const { return appRootFuture_; }
  Phase phase() const { return phase_; }
  // The view shown now.
  QWidget* view() const { return currentWidget(); }

  // Shows the view that the root's future calls for now; never builds again.
  void rebuild();

 signals:
  // Sent when the phase changed.
  void phaseChanged(kestrune::app::AppLauncher::Phase phase);

 private:
  void showView(QWidget* view);

  const QFuture<QWidget*> appRootFuture_;
  Phase phase_ = Phase::loading;
  bool shownOnce_ = false;
};

}  // namespace kestrune::app
