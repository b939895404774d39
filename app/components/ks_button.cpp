/*
 * Paints a bordered text button with an optional glyph before the label, and sizes it from the
 * measured label. `lookColors` supplies three colours (background, border, foreground), which the
 * `KsControl` transition animates and `paintEvent` reads back as `shown(0)`, `shown(1)` and
 * `shown(2)`. Taps and Enter or Space arrive through `KsControl` as `activate`, which runs the
 * stored action. `KsChip` is the same button, made compact with a fixed push-pin glyph.
 */
#include "app/components/ks_button.h"

#include <QEvent>
#include <QPainter>
#include <cmath>

#include "app/theme/card_frame.h"
#include "app/theme/icons.h"
#include "app/theme/theme_context.h"

namespace kestrune::app {
namespace {
constexpr int kIconSize = 15;
constexpr int kIconGap = 6;

// Measuring and painting use the same size and weight, so the width `sizeHint` reports matches the
// label as drawn.
TextStyle labelStyle(const QColor& color) {
  return KestruneType::mono(color, 12, 600);
}
}  // namespace

KsButton::KsButton(QWidget* parent) : KsControl(parent) {
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void KsButton::setLabel(const QString& label) {
  label_ = label;
  updateGeometry();
  update();
}

void KsButton::setIcon(const QString& icon) {
  icon_ = icon;
  updateGeometry();
  update();
}

void KsButton::setOnPressed(std::function<void()> onPressed) {
  onPressed_ = std::move(onPressed);
}

void KsButton::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  refreshLook();
}

void KsButton::setCompact(bool compact) {
  compact_ = compact;
  updateGeometry();
  update();
}

QSize KsButton::sizeHint() const {
  // For example, a non-compact button with a 43.2 px label gives 20 + 44 = 64; a glyph adds 21 to
  // make 85, and the hint is 87 after 2 px of slack.
  double width = 2 * inset() + std::ceil(styledTextWidth(labelStyle(Qt::black), label_));
  if (!icon_.isEmpty()) width += kIconSize + kIconGap;
  return QSize(static_cast<int>(width) + 2, compact_ ? 28 : 32);
}

QSize KsButton::minimumSizeHint() const {
  const int icon = icon_.isEmpty() ? 0 : kIconSize + kIconGap;
  // The minimum keeps the insets, the glyph and 24 px of label, so a squeezed button still shows
  // the start of its text.
  return QSize(2 * inset() + icon + 24, compact_ ? 28 : 32);
}

std::vector<QColor> KsButton::lookColors() const {
  const KestrunePalette& p = paletteFor(this);
  const QColor foreground = selected_ ? p.accent : p.textSecondary;
  // Hover changes only an unselected button's background; a selected button keeps the accent wash
  // while hovered.
  const QColor background = selected_ ? p.accentWash : hovered() ? p.hoverWash : p.fieldSurface;
  const QColor border = selected_ ? p.accent : p.strongLine;
  return {background, border, foreground};
}

void KsButton::activate() {
  // The action is copied before the call, so the call does not run through `onPressed_` itself.
  if (auto action = onPressed_) action();
}

void KsButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // The wash of a selected or hovered button lies over the field colour, as the palette intends.
  painter.setPen(Qt::NoPen);
  painter.setBrush(paletteFor(this).fieldSurface);
  // When the background is the plain field colour, the card frame alone paints it, so the extra
  // layer is skipped.
  if (shown(0) != paletteFor(this).fieldSurface) painter.drawRoundedRect(box, 8, 8);
  // The card frame fills with the animated background and strokes the animated border, so both
  // fade between looks.
  paintCardFrame(painter, rect(), 8, shown(0), shown(1));

  double x = inset();
  const double right = width() - inset();
  const QColor foreground = shown(2);
  if (!icon_.isEmpty()) {
    paintIcon(painter, QRectF(x, (height() - kIconSize) / 2.0, kIconSize, kIconSize), icon_,
              foreground);
    x += kIconSize + kIconGap;
  }
  // The clamp keeps the text rect from getting a negative width when the button is narrower than
  // its insets plus the glyph.
  paintStyledText(painter, QRectF(x, 0, std::max(0.0, right - x), height()),
                  Qt::AlignLeft | Qt::AlignVCenter, label_, labelStyle(foreground));
}

void KsButton::changeEvent(QEvent* event) {
  // A new font changes the label's measured width, so layouts must ask for the size hints again.
  if (event->type() == QEvent::FontChange) updateGeometry();
  KsControl::changeEvent(event);
}

KsChip::KsChip(QWidget* parent) : KsButton(parent) {
  setCompact(true);
  setIcon(QStringLiteral("filled/push_pin"));
}

}  // namespace kestrune::app
