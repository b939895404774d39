/*
 * Paints a square icon button: a rounded wash from colour slot 0 and a glyph from slot 1 of the
 * `KsControl` colours. Whether the button reacts depends on having a press action and being
 * enabled, so `setOnPressed` refreshes the cursor, the Tab stop and the look. The active state
 * shows the accent glyph on the accent wash, and the alternative glyph when one is set.
 * `KsIconButtonProxy` is a face only and takes no input.
 */
#include "app/components/ks_icon_button.h"

#include <QPainter>

#include "app/theme/icons.h"
#include "app/theme/theme_context.h"

namespace kestrune::app {

KsIconButton::KsIconButton(QWidget* parent) : KsControl(parent) {
  setFixedSize(side_, side_);
  // With no action yet, the button starts with the arrow cursor and no Tab stop.
  refreshInteraction();
}

void KsIconButton::setIcon(const QString& icon) {
  icon_ = icon;
  update();
}

void KsIconButton::setActiveIcon(const QString& icon) {
  activeIcon_ = icon;
  update();
}

void KsIconButton::setTooltip(const QString& text) {
  setToolTip(plainToolTip(text));
}

void KsIconButton::setOnPressed(std::function<void()> onPressed) {
  onPressed_ = std::move(onPressed);
  refreshInteraction();
  refreshLook();
}

void KsIconButton::setActive(bool active) {
  if (active_ == active) return;
  active_ = active;
  refreshLook();
}

void KsIconButton::setSizes(int side, int iconSize) {
  side_ = side;
  iconSize_ = iconSize;
  // A fixed size keeps layouts from stretching the square; `sizeHint` reports the same side.
  setFixedSize(side_, side_);
  update();
}

QString KsIconButton::currentIcon() const {
  return active_ && !activeIcon_.isEmpty() ? activeIcon_ : icon_;
}

std::vector<QColor> KsIconButton::lookColors() const {
  const KestrunePalette& p = paletteFor(this);
  const bool enabled = isPressable();
  // Hover and keyboard focus highlight only a pressable button. The active wash is chosen before
  // this check, so it shows even when disabled.
  const bool highlighted = enabled && (active_ || hovered() || focusShown());
  QColor background = active_ ? p.accentWash : highlighted ? p.hoverWash : QColor(Qt::transparent);
  QColor glyph = p.textSecondary;
  if (!enabled) {
    glyph = p.textMuted;
    // A disabled glyph uses the muted colour at 45% opacity.
    glyph.setAlphaF(0.45f);
  } else if (active_) {
    glyph = p.accent;
  }
  return {background, glyph};
}

void KsIconButton::activate() {
  // Copy first: the action may replace it or delete this button.
  if (auto action = onPressed_) action();
}

void KsIconButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF square(0, 0, side_, side_);
  painter.setPen(Qt::NoPen);
  painter.setBrush(shown(0));
  painter.drawRoundedRect(square, 6, 6);
  // The glyph is centred; with side 28 and icon size 17, it starts at 5.5 px.
  const QRectF glyph(square.center().x() - iconSize_ / 2.0, square.center().y() - iconSize_ / 2.0,
                     iconSize_, iconSize_);
  paintIcon(painter, glyph, currentIcon(), shown(1));
}

KsIconButtonProxy::KsIconButtonProxy(QWidget* parent) : KsIconButton(parent) {
  setIcon(QStringLiteral("filled/filter_list"));
  setSizes(28, 17);
  // The no-op action makes the button pressable, so it paints in its enabled colours.
  // `setFocusPolicy` must come after it, because `setOnPressed` resets the Tab stop through
  // `refreshInteraction`.
  setOnPressed([] {});
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
}

}  // namespace kestrune::app
