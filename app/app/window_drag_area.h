#pragma once

#include <QObject>
#include <QPoint>

class QWidget;

namespace kestrune::runtime {
class WindowControls;
}

namespace kestrune::app {

// Makes the empty space of `area` (the header's, the rail's) move the window of a hidden title bar:
// dragging with the left button moves it, a double-click maximises or restores it. Presses that a
// child widget takes (buttons, fields) are not affected.
class WindowDragArea : public QObject {
  Q_OBJECT

 public:
  WindowDragArea(QWidget* area, runtime::WindowControls* window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* area_;
  runtime::WindowControls* window_;
  QPoint pressPos_;
  bool pressed_ = false;
};

}  // namespace kestrune::app
