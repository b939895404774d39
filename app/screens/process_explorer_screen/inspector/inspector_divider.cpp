/*
 * Turns mouse gestures on the strip into width requests to the settings service, and paints the
 * strip with an emphasis that follows hover and drag. setFlags is where hover and drag state
 * change; it restarts the emphasis animation only when the combined state flips, and each animated
 * value is stored and repainted. A drag measures pointer movement in screen coordinates and asks
 * for a new width on every move, and a double click asks for the default width. A failed request
 * is logged and not rethrown.
 */
#include "app/screens/process_explorer_screen/inspector/inspector_divider.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>
#include <algorithm>

#include "app/models/app_settings.h"
#include "app/services/settings_service.h"
#include "app/theme/theme_context.h"
#include "app/utils/async.h"
#include "app/utils/logger.h"

namespace kestrune::app {

InspectorDivider::InspectorDivider(SettingsService& settings, std::function<double()> widthLimit,
                                   QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      widthLimit_(std::move(widthLimit)),
      animation_(new QVariantAnimation(this)) {
  setFixedWidth(kWidth);
  setCursor(Qt::SplitHCursor);
  setAttribute(Qt::WA_Hover);
  animation_->setDuration(kControlTransitionMs);
  animation_->setEasingCurve(easeOutCurve());
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    emphasis_ = value.toDouble();
    update();
  });
}

void InspectorDivider::setFlags(bool hovered, bool dragging) {
  // Emphasis depends only on hovered-or-dragging, so ending a drag while the pointer is still over
  // the strip changes nothing visible and starts no animation.
  const bool wasEmphasised = hovered_ || dragging_;
  hovered_ = hovered;
  dragging_ = dragging;
  const bool emphasised = hovered_ || dragging_;
  if (emphasised == wasEmphasised) return;
  animation_->stop();
  // Starting from the current emphasis, not 0 or 1, lets a reversal part way through go on from
  // the colour now shown.
  animation_->setStartValue(emphasis_);
  animation_->setEndValue(emphasised ? 1.0 : 0.0);
  animation_->start();
}

void InspectorDivider::requestWidth(double width) {
  async::logFailure(settings_.updateInspectorWidth(width),
                    Logger(QStringLiteral("InspectorDivider")),
                    QStringLiteral("Failed to update the inspector width."));
}

void InspectorDivider::paintEvent(QPaintEvent*) {
  const KestrunePalette& palette = paletteFor(this);
  const QColor& from = palette.hairline;
  const QColor& to = palette.strongLine;
  // A linear blend per channel: at emphasis 0.5, a channel going from 0.2 to 0.6 is drawn at 0.4.
  const auto mix = [this](float a, float b) { return a + (b - a) * static_cast<float>(emphasis_); };
  QColor colour;
  colour.setRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()),
                 mix(from.blueF(), to.blueF()), mix(from.alphaF(), to.alphaF()));
  QPainter(this).fillRect(rect(), colour);
}

void InspectorDivider::enterEvent(QEnterEvent* event) {
  setFlags(true, dragging_);
  QWidget::enterEvent(event);
}

void InspectorDivider::leaveEvent(QEvent* event) {
  setFlags(false, dragging_);
  QWidget::leaveEvent(event);
}

void InspectorDivider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  // The press records the screen x as the origin of the first move. Buttons other than the left
  // one go to the base class.
  lastGlobalX_ = event->globalPosition().x();
  setFlags(hovered_, true);
  event->accept();
}

void InspectorDivider::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return QWidget::mouseMoveEvent(event);
  // The strip moves with the pane, so movement is measured on the screen, from the last event.
  const double x = event->globalPosition().x();
  const double dx = x - lastGlobalX_;
  lastGlobalX_ = x;
  if (dx != 0) {
    // The drag starts from what the user sees, which may be narrower than the stored width.
    const double limit = widthLimit_ ? widthLimit_() : settings_limits::maxInspectorWidth;
    // Example: stored width 500, limit 420, pointer moves 10 px left (dx -10). Shown is 420, and
    // the request is min(430, 420) = 420, so the pane cannot grow past the limit. A move 10 px
    // right asks for 410.
    const double shown = std::min(settings_.settings().value()->inspectorWidth, limit);
    requestWidth(std::min(shown - dx, limit));
  }
  event->accept();
}

void InspectorDivider::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  // Hover is taken from where the button was released, since the pointer may have left the strip
  // during the drag.
  setFlags(rect().contains(event->position().toPoint()), false);
  event->accept();
}

void InspectorDivider::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
  requestWidth(kDefaultWidth);
  event->accept();
}

void InspectorDivider::changeEvent(QEvent* event) {
  // The colours come from the palette, so a palette change needs a repaint.
  if (event->type() == QEvent::PaletteChange) update();
  QWidget::changeEvent(event);
}

}  // namespace kestrune::app
