#include "app/screens/process_explorer_screen/table/cell_text_cache.h"

#include <QPaintDevice>
#include <QPainter>
#include <QTextLine>
#include <QTextOption>

#include "app/theme/app_theme_data.h"

namespace kestrune::app {

namespace {

// The line width QPainter::drawText lays an unwrapped line out in.
constexpr double kUnwrappedLineWidth = 0x01000000;

// Whether QPainter::drawText lays `text` out as it stands: it turns line breaks into spaces, and
// tabs and other control characters are its own business, so such texts stay with it.
bool laidOutAsIs(QStringView text) {
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029) return false;
  }
  return true;
}

int dpiOf(const QPainter& painter) {
  const QPaintDevice* device = painter.device();
  return device != nullptr ? device->logicalDpiY() : 0;
}

}  // namespace

size_t qHash(const CellTextCache::Key& key, size_t seed) {
  return qHashMulti(seed, key.text, key.width, key.dpi, key.font, static_cast<int>(key.direction));
}

CellTextCache::CellTextCache(int capacity) : entries_(capacity) {}

const CellTextCache::Entry& CellTextCache::entry(const QPainter& painter,
                                                 const QFontMetricsF& metrics, const QString& shown,
                                                 double width) {
  // The painter's font is the font set on it resolved for its device: drawText lays out in it.
  Key key{shown, painter.font(), width, dpiOf(painter), painter.layoutDirection()};
  if (Entry* found = entries_.object(key)) return *found;

  auto* made = new Entry;
  made->elided = elidedRight(metrics, shown, width);
  made->advance = metrics.horizontalAdvance(made->elided);
  // A right-to-left painter turns the alignment around; drawText draws for it.
  if (!made->elided.isEmpty() && laidOutAsIs(made->elided) && key.direction != Qt::RightToLeft) {
    QTextOption option;
    // The painter's direction: left to right, or found from the text where it is Auto.
    option.setTextDirection(key.direction);
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    made->layout.setText(made->elided);
    made->layout.setFont(key.font);
    made->layout.setTextOption(option);
    made->layout.setCacheEnabled(true);
    made->layout.beginLayout();
    QTextLine line = made->layout.createLine();
    if (line.isValid()) {
      line.setLineWidth(kUnwrappedLineWidth);
      line.setPosition(QPointF(0, 0));
      made->lineWidth = line.naturalTextWidth();
      made->lineAdvance = line.horizontalAdvance();
      made->lineHeight = line.ascent() + line.descent();
    }
    made->layout.endLayout();
    made->laidOut = made->layout.lineCount() == 1;
  }
  ++made_;
  entries_.insert(key, made);
  return *made;
}

void CellTextCache::draw(QPainter& painter, const Entry& entry, const QRectF& rect, int flags) {
  const int horizontal = flags & Qt::AlignHorizontal_Mask;
  const bool kept =
      entry.laidOut &&
      (flags & ~(Qt::AlignHorizontal_Mask | Qt::TextSingleLine)) == Qt::AlignVCenter &&
      (horizontal == Qt::AlignLeft || horizontal == Qt::AlignHCenter);
  if (!kept) {
    painter.drawText(rect, flags, entry.elided);
    return;
  }
  if (painter.pen().style() == Qt::NoPen) return;
  const bool centred = horizontal == Qt::AlignHCenter;
  const double top = rect.top() + (rect.height() - entry.lineHeight) / 2;
  const double boundsLeft =
      centred ? rect.left() + (rect.width() - entry.lineWidth) / 2 : rect.left();
  // Like drawText, a line that does not fit its rect is clipped to it.
  const bool clip = !rect.contains(QRectF(boundsLeft, top, entry.lineWidth, entry.lineHeight));
  if (clip) {
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
  }
  const double left = centred ? rect.left() + (rect.width() - entry.lineAdvance) / 2 : rect.left();
  entry.layout.draw(&painter, QPointF(left, top));
  if (clip) painter.restore();
}

}  // namespace kestrune::app
