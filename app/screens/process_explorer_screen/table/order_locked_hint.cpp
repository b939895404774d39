/*
 * Paints a small badge: a rounded card in the selection wash with a faint accent border, a
 * lock-clock icon on the left and a one-line label. The widget takes no mouse events, so clicks
 * reach the widget beneath it. Its size follows the label's measured width and is worked out again
 * when the locale changes, because the label's text depends on the language.
 */
#include "app/screens/process_explorer_screen/table/order_locked_hint.h"

#include <QEvent>
#include <QPainter>

#include "app/l10n/l10n.h"
#include "app/theme/card_frame.h"
#include "app/theme/icons.h"
#include "app/theme/theme_context.h"

namespace kestrune::app {

namespace {

QFont hintFont() {
  return KestruneType::mono(Qt::black, 11.5, 600).font;
}

}  // namespace

OrderLockedHint::OrderLockedHint(QWidget* parent) : QWidget(parent) {
  // The badge never handles the pointer; toolTipText is public so the widget under it can show the
  // tip instead.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  resize(sizeHint());
}

QString OrderLockedHint::label() const {
  return tx(this, "Live ordering paused", "Live-Sortierung pausiert");
}

QString OrderLockedHint::toolTipText() const {
  return tx(this, "Live ordering is paused while the pointer is over the tree",
            "Live-Sortierung ist pausiert, solange der Zeiger über dem Baum ist");
}

QSize OrderLockedHint::sizeHint() const {
  const int text = QFontMetrics(hintFont()).horizontalAdvance(label());
  // The width is an 8 px left inset, a 12 px icon, a 4 px gap, the label and an 8 px right inset;
  // paintEvent starts the text at 24 = 8 + 12 + 4. The height is fixed at 24.
  return {8 + 12 + 4 + text + 8, 24};
}

void OrderLockedHint::changeEvent(QEvent* event) {
  // A new locale swaps the label's language and so its width, which is why the size is recomputed
  // before the repaint.
  if (event->type() == QEvent::LocaleChange) {
    resize(sizeHint());
    update();
  }
  QWidget::changeEvent(event);
}

void OrderLockedHint::paintEvent(QPaintEvent*) {
  const KestrunePalette& palette = paletteFor(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor border = palette.accent;
  // The border is the accent colour at 28% opacity.
  border.setAlphaF(0.28f);
  paintCardFrame(painter, rect(), 6, palette.selectionWash, border);
  paintIcon(painter, QRectF(8, (height() - 12) / 2.0, 12, 12),
            QStringLiteral("outlined/lock_clock"), palette.accent);
  painter.setFont(hintFont());
  painter.setPen(palette.textSecondary);
  painter.drawText(QRect(24, 0, width() - 24 - 8, height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label());
}

}  // namespace kestrune::app
