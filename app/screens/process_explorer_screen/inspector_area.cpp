/*
 * Clips the inspector to an animated column width. setTarget derives a target frame of width,
 * slide offset and opacity and either applies it at once or starts an animation whose steps blend
 * from the frame captured at its start. applyFrame is the one place that stores the frame, fixes
 * the column's width and places, fades and shows the inspector; setInspector and resizeEvent
 * reapply the current frame. The inspector keeps its full width while the column narrows, so it is
 * cut off rather than laid out anew.
 */
#include "app/screens/process_explorer_screen/inspector_area.h"

#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>
#include <cmath>

#include "app/theme/app_theme_data.h"

namespace kestrune::app {

InspectorArea::InspectorArea(QWidget* parent)
    : QWidget(parent), animation_(new QVariantAnimation(this)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  animation_->setDuration(kMotionMs);
  animation_->setStartValue(0.0);
  animation_->setEndValue(1.0);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    const double p = value.toDouble();
    // Width and slide follow the cubic ease-out; opacity follows the raw progress. At p = 0.5 the
    // curve gives 0.875, so the width has moved 87.5 % of the way while opacity is half-way.
    const double eased = easeOutCubicCurve().valueForProgress(p);
    applyFrame({from_.width + (to_.width - from_.width) * eased,
                from_.slide + (to_.slide - from_.slide) * eased,
                from_.opacity + (to_.opacity - from_.opacity) * p});
  });
  // Starts collapsed, matching width_ = 0, until the first setTarget.
  setFixedWidth(0);
}

void InspectorArea::setInspector(QWidget* inspector) {
  if (inspector_ == inspector) return;
  // inspector_ is a QPointer, so an inspector deleted elsewhere reads as null here and is not
  // deleted twice.
  if (inspector_) inspector_->deleteLater();
  inspector_ = inspector;
  // The old effect belongs to the old inspector; clearing it before the null return keeps fade_
  // from pointing at it.
  fade_ = nullptr;
  if (!inspector_) return;
  inspector_->setParent(this);
  fade_ = new QGraphicsOpacityEffect(inspector_);
  inspector_->setGraphicsEffect(fade_);
  inspector_->show();
  // A new inspector takes the current frame at once, so one placed mid-motion appears at the same
  // width, slide and opacity.
  applyFrame({width_, slide_, opacity_});
}

bool InspectorArea::isAnimating() const {
  return animation_->state() == QAbstractAnimation::Running;
}

void InspectorArea::setTarget(bool visible, double width, bool animate) {
  // NaN, infinite and negative widths all become 0.
  if (!std::isfinite(width) || width < 0) width = 0;
  const bool visibilityChanged = visible != visible_;
  visible_ = visible;
  inspectorWidth_ = width;
  // Hidden target: width 0, slid 4 % of the width to the right, opacity 0; for width 360 the slide
  // is 14.4 px.
  const Frame target{visible ? width : 0.0, visible ? 0.0 : 0.04 * width, visible ? 1.0 : 0.0};
  if (animate && visibilityChanged) {
    animation_->stop();
    // Starting from the current frame lets a show reversed into a hide mid-motion continue from
    // where it is instead of jumping.
    from_ = {width_, slide_, opacity_};
    to_ = target;
    animation_->start();
    return;
  }
  if (animate && isAnimating()) {
    to_ = target;  // A new width while showing or hiding: the running motion ends there.
    return;
  }
  // A width dragged on the divider follows at once; so does everything without motion.
  animation_->stop();
  applyFrame(target);
}

void InspectorArea::applyFrame(const Frame& frame) {
  width_ = frame.width;
  slide_ = frame.slide;
  opacity_ = frame.opacity;
  setFixedWidth(static_cast<int>(std::lround(width_)));
  if (inspector_) {
    // The pane lays itself out at its shown width, also while it slides out.
    if (const int full = static_cast<int>(std::lround(inspectorWidth_)); full > 0)
      inspector_->setFixedWidth(full);
    // Only the x offset slides; the inspector keeps its full width and the narrower column clips
    // it.
    inspector_->setGeometry(static_cast<int>(std::lround(slide_)), 0,
                            static_cast<int>(std::lround(inspectorWidth_)), height());
    if (fade_) fade_->setOpacity(opacity_);
    // The inspector is hidden only when both width and opacity have reached 0, that is at the end
    // of a hide.
    inspector_->setVisible(opacity_ > 0 || width_ > 0);
  }
}

void InspectorArea::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Reapplying sets the inspector's height to the column's new height.
  applyFrame({width_, slide_, opacity_});
}

}  // namespace kestrune::app
