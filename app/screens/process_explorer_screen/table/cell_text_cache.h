#pragma once

#include <QCache>
#include <QFont>
#include <QFontMetricsF>
#include <QRectF>
#include <QString>
#include <QTextLayout>

class QPainter;

namespace kestrune::app {

// The one-line texts of the table's cells, elided to their width and laid out once. A repaint of a
// cell whose text, font and width did not change draws the kept layout instead of eliding,
// measuring and shaping the text again; the pixels are those QPainter::drawText paints for the same
// elided text.
//
// An entry is found by everything it was made from: the shown text, the font, the width it was
// elided to, the painter's layout direction and the resolution of the device it is drawn on. A
// change in any of them finds another entry, so a kept text is never shown for another input;
// colours are not kept (the painter's pen draws). At most `capacity` entries are kept, the least
// recently used going first.
class CellTextCache {
 public:
  static constexpr int kDefaultCapacity = 512;

  struct Entry {
    // The text elided to the width (elidedRight), as drawn.
    QString elided;
    // The elided text's advance in the font's metrics.
    double advance = 0;
    // Whether `layout` holds the elided text laid out; texts that QPainter::drawText rewrites
    // (line breaks, tabs and other control characters) are drawn by it instead.
    bool laidOut = false;
    QTextLayout layout;
    // The natural width, advance and height of the laid-out line.
    double lineWidth = 0;
    double lineAdvance = 0;
    double lineHeight = 0;
  };

  explicit CellTextCache(int capacity = kDefaultCapacity);

  // The entry for `shown` (a bounded text) elided to `width` in the painter's current font, whose
  // metrics are `metrics`. The entry stays valid until the next call.
  const Entry& entry(const QPainter& painter, const QFontMetricsF& metrics, const QString& shown,
                     double width);

  // Draws `entry`'s text in `rect` with the painter's current pen as QPainter::drawText(rect,
  // flags, entry.elided) does; the painter's font and layout direction must be the entry's. The
  // kept layout draws for vertically centred text aligned left or centred; other flags go to
  // drawText.
  static void draw(QPainter& painter, const Entry& entry, const QRectF& rect,
                   int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine);

  int size() const { return static_cast<int>(entries_.size()); }
  int capacity() const { return static_cast<int>(entries_.maxCost()); }
  // How many entries were made since the cache was built (tests count fresh layouts with it).
  qint64 madeCount() const { return made_; }

  struct Key {
    QString text;
    QFont font;
    double width = 0;
    int dpi = 0;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    bool operator==(const Key& other) const {
      return width == other.width && dpi == other.dpi && direction == other.direction &&
             text == other.text && font == other.font;
    }
  };

 private:
  QCache<Key, Entry> entries_;
  qint64 made_ = 0;
};

size_t qHash(const CellTextCache::Key& key, size_t seed = 0);

}  // namespace kestrune::app
