/*
 * Draws the on/off switch and keeps its look in step with its value. setChecked stores the value
 * and asks KsControl to refresh the look, lookColors supplies the target colours, and paintEvent
 * draws from the shown colours, so the track, edge, thumb and thumb position all animate together.
 * In this file only toggle calls on-toggled.
 */
#include "app/components/ks_switch.h"

#include <QPainter>

#include "app/theme/card_frame.h"
#include "app/theme/theme_context.h"

namespace kestrune::app {
namespace {
// The thumb's diameter and its gap from each end of the track, in pixels.
constexpr double kThumb = 14;
constexpr double kThumbInset = 3;
}  // namespace

KsSwitch::KsSwitch(QWidget* parent) : KsControl(parent) {
  // Fixed at the 34 by 20 size hint, so layouts never stretch the pill.
  setFixedSize(sizeHint());
}

void KsSwitch::setChecked(bool checked) {
  if (checked_ == checked) return;
  checked_ = checked;
  refreshLook();
}

void KsSwitch::setOnToggled(std::function<void(bool)> onToggled) {
  onToggled_ = std::move(onToggled);
}

void KsSwitch::toggle() {
  setChecked(!checked_);
  // Calls a copy of the callback, so a callback that replaces onToggled_ does not destroy the
  // function it is running in.
  if (auto toggled = onToggled_) toggled(checked_);
}

std::vector<QColor> KsSwitch::lookColors() const {
  const KestrunePalette& p = paletteFor(this);
  QColor track = checked_ ? p.accent : p.fieldSurface;
  // On a light window lighter(97) slightly darkens the hovered off track; on a dark one
  // lighter(130) brightens it.
  if (!checked_ && hovered())
    track = p.fieldSurface.lighter(p.windowBackground.lightness() > 128 ? 97 : 130);
  const QColor edge = checked_ ? p.accent : p.strongLine;
  const QColor thumb = checked_ ? QColor(Qt::white) : p.textSecondary;
  // The last colour carries the thumb's position in its alpha: the slide animates with the colours.
  return {track, edge, thumb, QColor(0, 0, 0, checked_ ? 255 : 0)};
}

void KsSwitch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A pill: the corners are half the height inside the border.
  paintCardFrame(painter, rect(), (height() - 1) / 2.0, shown(0), shown(1));
  // At width 34 the travel is 34 - 6 - 14 = 14, so the thumb's left edge moves from 3 (alpha 0) to
  // 17 (alpha 1).
  const double travel = width() - 2 * kThumbInset - kThumb;
  const double x = kThumbInset + travel * shown(3).alphaF();
  painter.setPen(Qt::NoPen);
  painter.setBrush(shown(2));
  painter.drawEllipse(QRectF(x, (height() - kThumb) / 2, kThumb, kThumb));
}

}  // namespace kestrune::app
