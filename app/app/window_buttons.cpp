/*
 * Draws the three window buttons as circles and turns clicks, keys and tooltips into calls on the
 * WindowControls it was given. The enum values 0 to 2 are positions: buttonRect places each circle
 * by its value, paintEvent picks its fill by it, and the arrow keys step focused_ through them.
 * hovered_, pressed_ and focused_ only change how the circles are drawn, and each handler that
 * changes them calls update(); trigger alone acts on the window.
 */
#include "app/app/window_buttons.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include "app/l10n/l10n.h"
#include "app/theme/theme_context.h"
#include "runtime/plugins/window_controls.h"

namespace kestrune::app {
namespace {

// Kept in enum order, so the loops visit close, minimise and maximise from left to right.
constexpr WindowButtons::Button kButtons[] = {
    WindowButtons::Button::close, WindowButtons::Button::minimize, WindowButtons::Button::maximize};

}  // namespace

WindowButtons::WindowButtons(runtime::WindowControls* window, QWidget* parent)
    : QWidget(parent), window_(window) {
  setFocusPolicy(Qt::TabFocus);
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
  retranslate();
}

QSize WindowButtons::sizeHint() const {
  // With 12 px circles and 8 px gaps this is 3*12 + 2*8 = 52 wide by 12 high.
  return {3 * kDiameter + 2 * kGap, kDiameter};
}

QRectF WindowButtons::buttonRect(Button button) const {
  const double top = (height() - kDiameter) / 2.0;
  // Maximize (value 2) starts at 2 * (12 + 8) = 40; the circle is centred vertically.
  const double left = static_cast<int>(button) * (kDiameter + kGap);
  return {left, top, static_cast<double>(kDiameter), static_cast<double>(kDiameter)};
}

WindowButtons::Button WindowButtons::buttonAt(QPoint pos) const {
  // Each hit area grows 1 px sideways and 3 px up and down, so 6 of the 8 px between two circles
  // hit none.
  for (Button button : kButtons) {
    // The gap between two circles belongs to neither.
    if (buttonRect(button).adjusted(-1, -3, 1, 3).contains(pos)) return button;
  }
  return Button::none;
}

void WindowButtons::paintEvent(QPaintEvent*) {
  const KestrunePalette& palette = paletteFor(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor fills[] = {palette.dangerRed, palette.warningAmber, palette.positiveGreen};
  const bool showGlyphs = hovered_ || hasFocus();
  for (Button button : kButtons) {
    const QRectF circle = buttonRect(button);
    // A disabled widget or an inactive window draws every circle in the hairline colour.
    QColor fill =
        isEnabled() && isActiveWindow() ? fills[static_cast<int>(button)] : palette.hairline;
    if (pressed_ == button) fill = fill.darker(120);
    painter.setPen(QPen(fill.darker(115), 0.5));
    painter.setBrush(fill);
    // Inset by half the 0.5 px pen so the stroke stays inside the circle's rectangle.
    painter.drawEllipse(circle.adjusted(0.25, 0.25, -0.25, -0.25));
    // The focus ring sits 2 px outside the focused circle.
    if (hasFocus() && focused_ == button) {
      painter.setPen(QPen(palette.focusGlow, 2));
      painter.setBrush(Qt::NoBrush);
      painter.drawEllipse(circle.adjusted(-2, -2, 2, 2));
    }
    if (!showGlyphs) continue;
    painter.setPen(QPen(QColor(0, 0, 0, 150), 1.2, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = circle.center();
    const double r = 2.6;
    switch (button) {
      case Button::close:
        painter.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
        painter.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
        break;
      case Button::minimize:
        painter.drawLine(c + QPointF(-r - 0.4, 0), c + QPointF(r + 0.4, 0));
        break;
      case Button::maximize: {
        QPainterPath arrows;
        arrows.moveTo(c + QPointF(-r, -r + 3.2));
        arrows.lineTo(c + QPointF(-r, -r));
        arrows.lineTo(c + QPointF(-r + 3.2, -r));
        arrows.closeSubpath();
        arrows.moveTo(c + QPointF(r, r - 3.2));
        arrows.lineTo(c + QPointF(r, r));
        arrows.lineTo(c + QPointF(r - 3.2, r));
        arrows.closeSubpath();
        painter.setBrush(QColor(0, 0, 0, 150));
        painter.drawPath(arrows);
        break;
      }
      case Button::none:
        break;
    }
  }
}

void WindowButtons::mouseMoveEvent(QMouseEvent* event) {
  // Accepted so moves over the buttons do not reach the parent.
  event->accept();
}

void WindowButtons::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return event->ignore();
  // A press between circles leaves none, so its release triggers nothing.
  pressed_ = buttonAt(event->position().toPoint());
  update();
}

void WindowButtons::mouseReleaseEvent(QMouseEvent* event) {
  // The press is cleared on every release; the action runs only when the left button is released
  // over the circle it went down on, so sliding off cancels.
  const Button pressed = std::exchange(pressed_, Button::none);
  update();
  if (event->button() == Qt::LeftButton && pressed != Button::none &&
      buttonAt(event->position().toPoint()) == pressed) {
    trigger(pressed);
  }
}

void WindowButtons::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Left:
      // Clamped to 0..2: Left on close and Right on maximise stay put, so focused_ is never none.
      focused_ = static_cast<Button>(std::max(0, static_cast<int>(focused_) - 1));
      update();
      return;
    case Qt::Key_Right:
      focused_ = static_cast<Button>(std::min(2, static_cast<int>(focused_) + 1));
      update();
      return;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      trigger(focused_);
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void WindowButtons::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void WindowButtons::leaveEvent(QEvent*) {
  hovered_ = false;
  // A release after the pointer has left then finds none and does nothing.
  pressed_ = Button::none;
  update();
}

bool WindowButtons::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::ToolTip: {
      auto* help = static_cast<QHelpEvent*>(event);
      QString text;
      switch (buttonAt(help->pos())) {
        case Button::close:
          text = tx(this, "Close", "Schließen");
          break;
        case Button::minimize:
          text = tx(this, "Minimise", "Minimieren");
          break;
        case Button::maximize:
          text = tx(this, "Maximise", "Maximieren");
          break;
        case Button::none:
          break;
      }
      if (text.isEmpty()) {
        QToolTip::hideText();
      } else {
        QToolTip::showText(help->globalPos(), text, this);
      }
      // Returned before the base class, so it shows no tooltip of its own.
      return true;
    }
    case QEvent::LocaleChange:
      retranslate();
      break;
    // These change the fills and the focus ring, so the buttons repaint.
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::FocusIn:
    case QEvent::FocusOut:
      update();
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

void WindowButtons::retranslate() {
  setAccessibleName(tx(this, "Window buttons", "Fensterknöpfe"));
}

void WindowButtons::trigger(Button button) {
  // Without controls the buttons still draw and respond but act on nothing.
  if (!window_) return;
  switch (button) {
    case Button::close:
      window_->close();
      break;
    case Button::minimize:
      window_->minimize();
      break;
    case Button::maximize:
      window_->toggleMaximized();
      break;
    case Button::none:
      break;
  }
}

}  // namespace kestrune::app
