/*
 * Implements the shared behaviour of painted controls and the colour animation behind them. Each
 * state change (hover, focus, enabling, palette, show) calls `refreshLook`. It asks the subclass
 * for its colours, puts the glow colour in a fixed slot after them, registers with the window's
 * `FocusGlowOverlay` when a glow is wanted, and hands the list to `ColorTransition`. The
 * transition blends from the shown colours to the target on each animation step and calls
 * `stepped`, which repaints the control and the overlay. A press and release inside the control,
 * or an unmodified Enter, Return or Space, becomes `activate` when `activatable` allows it.
 */
#include "app/components/ks_control.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include "app/components/focus_glow_overlay.h"
#include "app/theme/theme_context.h"
#include "app/utils/bounded_text.h"

namespace kestrune::app {
namespace {

// Linear blend per channel, alpha included. For example, alpha 0.0 towards 1.0 at t = 0.25 gives
// 0.25.
QColor mix(const QColor& a, const QColor& b, double t) {
  auto channel = [t](double x, double y) { return x + (y - x) * t; };
  QColor out;
  out.setRgbF(static_cast<float>(channel(a.redF(), b.redF())),
              static_cast<float>(channel(a.greenF(), b.greenF())),
              static_cast<float>(channel(a.blueF(), b.blueF())),
              static_cast<float>(channel(a.alphaF(), b.alphaF())));
  return out;
}

// A colour fading to or from nothing keeps its hue instead of passing through black.
QColor transparentOf(const QColor& color) {
  QColor out = color;
  out.setAlpha(0);
  return out;
}

}  // namespace

ColorTransition::ColorTransition(QObject* owner, int durationMs, const QEasingCurve& curve,
                                 std::function<void()> onStep)
    : onStep_(std::move(onStep)) {
  animation_.setDuration(durationMs);
  animation_.setEasingCurve(curve);
  animation_.setStartValue(0.0);
  animation_.setEndValue(1.0);
  // `owner` is the connection's context, so the steps stop when the owner is destroyed; the value
  // runs from 0 to 1, shaped by the curve.
  QObject::connect(&animation_, &QVariantAnimation::valueChanged, owner,
                   [this](const QVariant& value) { step(value.toDouble()); });
}

void ColorTransition::setTarget(const std::vector<QColor>& target, bool animate) {
  // A call with the same target is ignored while the colours are already moving there or already
  // shown, so repeated refreshes do not restart the animation.
  if (target == to_ && (animation_.state() == QAbstractAnimation::Running || shown_ == to_)) return;
  animation_.stop();
  // Starting from the shown colours lets an interrupted transition carry on from its mid-way
  // colours instead of jumping back.
  from_ = shown_;
  to_ = target;
  if (!animate || from_.empty()) {
    shown_ = to_;
    onStep_();
    return;
  }
  animation_.start();
}

QColor ColorTransition::at(std::size_t index) const {
  return index < shown_.size() ? shown_[index] : QColor(Qt::transparent);
}

bool ColorTransition::running() const {
  return animation_.state() == QAbstractAnimation::Running;
}

void ColorTransition::step(double t) {
  // The shown list takes the target's length; slots the target drops vanish at once.
  shown_.resize(to_.size());
  for (std::size_t i = 0; i < to_.size(); ++i) {
    const QColor& target = to_[i];
    QColor start = i < from_.size() ? from_[i] : transparentOf(target);
    // A start with no alpha takes the target's hue, so a fade-in only gains opacity and does not
    // pass through black.
    if (start.alpha() == 0) start = transparentOf(target);
    // Likewise, a fade-out keeps the start's hue and only loses opacity.
    const QColor end = target.alpha() == 0 ? transparentOf(start) : target;
    shown_[i] = mix(start, end, t);
  }
  onStep_();
}

QString plainToolTip(const QString& text) {
  if (text.isEmpty()) return {};
  // The escaped text wrapped in a paragraph is shown as rich text, so it appears literally.
  // `white-space:pre` keeps its spaces and line breaks.
  return QStringLiteral("<p style=\"white-space:pre\">") +
         boundedText(text, kShownNameClusters).toHtmlEscaped() + QStringLiteral("</p>");
}

KsControl::KsControl(QWidget* parent, int transitionMs, const QEasingCurve& curve)
    : QWidget(parent), transition_(this, transitionMs, curve, [this] { stepped(); }) {
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
}

void KsControl::refreshLook(bool animate) {
  std::vector<QColor> colors = lookColors();
  // Padding to `kGlowSlot + 1` entries places the glow at index 32, whatever number of colours the
  // subclass returned.
  colors.resize(kGlowSlot + 1, QColor(Qt::transparent));
  QColor glow = paletteFor(this).focusGlow;
  // An unwanted glow keeps its colour with zero alpha, so the transition fades it out in the same
  // hue.
  if (!wantsGlow()) glow.setAlpha(0);
  colors[kGlowSlot] = glow;
  // Registration happens only when a glow is wanted; the overlay then keeps the control until its
  // glow has faded.
  if (wantsGlow()) FocusGlowOverlay::track(this);
  // A hidden control jumps straight to its new look, since there is no animation to see.
  transition_.setTarget(colors, animate && isVisible());
}

void KsControl::stepped() {
  update();
  if (FocusGlowOverlay* overlay = FocusGlowOverlay::of(window());
      overlay != nullptr && window() != this) {
    overlay->update();
  }
}

void KsControl::refreshInteraction() {
  const bool on = activatable();
  setCursor(on ? Qt::PointingHandCursor : Qt::ArrowCursor);
  setFocusPolicy(on ? Qt::TabFocus : Qt::NoFocus);
  // A control that stops being activatable also leaves the Tab order and gives up focus.
  if (!on && hasFocus()) clearFocus();
}

void KsControl::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  refreshLook();
  QWidget::enterEvent(event);
}

void KsControl::leaveEvent(QEvent* event) {
  hovered_ = false;
  // Clearing the press means dragging out, back in and releasing does not count as a tap.
  pressed_ = false;
  refreshLook();
  QWidget::leaveEvent(event);
}

void KsControl::focusInEvent(QFocusEvent* event) {
  switch (event->reason()) {
    case Qt::MouseFocusReason:
      // Focus from a click shows no glow; focus from the keyboard (Tab and other reasons) does.
      focusShown_ = false;
      break;
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason:
      // Back from another window or a popup: as it was before.
      focusShown_ = focusShownBeforeDeactivation_;
      break;
    default:
      focusShown_ = true;
  }
  refreshLook();
  QWidget::focusInEvent(event);
}

void KsControl::focusOutEvent(QFocusEvent* event) {
  const bool away =
      event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason;
  // The glow is remembered only when focus left for another window or a popup, so the matching
  // `focusInEvent` cases restore it.
  focusShownBeforeDeactivation_ = away && focusShown_;
  focusShown_ = false;
  refreshLook();
  QWidget::focusOutEvent(event);
}

void KsControl::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && activatable()) {
    pressed_ = true;
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void KsControl::mouseReleaseEvent(QMouseEvent* event) {
  const bool tap =
      pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  // `activatable()` is checked again because the control may have been disabled between press and
  // release.
  if (tap && activatable()) {
    event->accept();
    activate();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void KsControl::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) &&
      event->modifiers() == Qt::NoModifier && activatable()) {
    // Auto-repeat is still accepted, but holding the key activates the control only once.
    if (!event->isAutoRepeat()) activate();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void KsControl::changeEvent(QEvent* event) {
  // A new palette is already animated by the root; follow it at once.
  if (event->type() == QEvent::PaletteChange) refreshLook(false);
  if (event->type() == QEvent::EnabledChange) {
    // Dropping the press on disable keeps a later release from completing a stale tap.
    if (!isEnabled()) pressed_ = false;
    refreshInteraction();
    refreshLook();
  }
  QWidget::changeEvent(event);
}

void KsControl::hideEvent(QHideEvent* event) {
  // The overlay repaints so a hidden control's glow disappears; its paint skips invisible
  // controls.
  if (FocusGlowOverlay* overlay = FocusGlowOverlay::of(window()); overlay != nullptr)
    overlay->update();
  QWidget::hideEvent(event);
}

void KsControl::showEvent(QShowEvent* event) {
  // Jumps to the current look on showing, since any change made while hidden was not animated.
  refreshLook(false);
  QWidget::showEvent(event);
}

}  // namespace kestrune::app
