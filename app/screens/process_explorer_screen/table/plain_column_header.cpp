/*
 * A horizontal header that paints every section itself: the raised surface, a hairline along the
 * bottom and right edges, and the model's header label in 12 px semibold, elided on the right
 * inside 8 px of padding. Sections cannot be clicked and are never highlighted.
 */
#include "app/screens/process_explorer_screen/table/plain_column_header.h"

#include <QPainter>

#include "app/theme/theme_context.h"

namespace kestrune::app {

PlainColumnHeader::PlainColumnHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  setSectionsClickable(false);
  setHighlightSections(false);
}

void PlainColumnHeader::paintEvent(QPaintEvent* event) {
  {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), paletteFor(this).raisedSurface);
  }
  QHeaderView::paintEvent(event);
}

void PlainColumnHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  const KestrunePalette& palette = paletteFor(this);
  painter->save();
  painter->fillRect(rect, palette.raisedSurface);
  painter->fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), palette.hairline);
  painter->fillRect(QRect(rect.right(), rect.top(), 1, rect.height()), palette.hairline);
  // Without a model the label is empty and the text is aligned left and centred vertically.
  const QString label =
      model() ? model()->headerData(logicalIndex, Qt::Horizontal).toString() : QString();
  const auto alignment = model()
                             ? model()
                                   ->headerData(logicalIndex, Qt::Horizontal, Qt::TextAlignmentRole)
                                   .value<Qt::Alignment>()
                             : Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter);
  const TextStyle style = KestruneType::ui(palette.textSecondary, 12, 600);
  painter->setFont(style.font);
  painter->setPen(style.color);
  const QRect text = rect.adjusted(8, 0, -8, 0);
  painter->drawText(text, static_cast<int>(alignment) | Qt::TextSingleLine,
                    painter->fontMetrics().elidedText(label, Qt::ElideRight, text.width()));
  painter->restore();
}

}  // namespace kestrune::app
