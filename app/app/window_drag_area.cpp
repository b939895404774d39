/*
 * Filters the area's mouse events: a left press is held back, a move past the drag distance hands
 * the window to the system's move, and a left double-click toggles maximised.
 */
#include "app/app/window_drag_area.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include "runtime/plugins/window_controls.h"

namespace kestrune::app {

WindowDragArea::WindowDragArea(QWidget* area, runtime::WindowControls* window)
    : QObject(area), area_(area), window_(window) {
  // Parented to the area, the filter is deleted with it.
  area_->installEventFilter(this);
}

bool WindowDragArea::eventFilter(QObject* watched, QEvent* event) {
  if (watched != area_ || !window_) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) return false;
      pressed_ = true;
      pressPos_ = mouse->globalPosition().toPoint();
      return true;
    }
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (!pressed_ || !(mouse->buttons() & Qt::LeftButton)) return false;
      // Move only once the pointer really moves, so a double-click stays a double-click.
      if ((mouse->globalPosition().toPoint() - pressPos_).manhattanLength() <
          QApplication::startDragDistance()) {
        // Distance is summed over both axes: 3 px right and 4 px down counts as 7.
        return true;
      }
      // Cleared first, so later moves of the same drag do not start another system move.
      pressed_ = false;
      window_->startSystemMove();
      return true;
    }
    case QEvent::MouseButtonRelease:
      pressed_ = false;
      // Returns false, so the area still sees the release.
      return false;
    case QEvent::MouseButtonDblClick: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) return false;
      pressed_ = false;
      window_->toggleMaximized();
      return true;
    }
    default:
      return false;
  }
}

}  // namespace kestrune::app
