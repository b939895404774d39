#include "app/screens/process_explorer_screen/table/cell_text_cache.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <vector>

#include "app/theme/app_theme_data.h"
#include "app/theme/fonts.h"
#include "app/utils/bounded_text.h"
#include "qt_image_printers.h"

namespace kestrune::app {
namespace {

QFont struck(QFont font) {
  font.setStrikeOut(true);
  return font;
}

// The fonts the table's cells use.
std::vector<QFont> cellFonts() {
  registerKestruneFonts();
  const QFont name = KestruneType::ui(Qt::black, 13, 500).font;
  const QFont bold = KestruneType::ui(Qt::black, 13, 700).font;
  return {name,
          bold,
          struck(name),
          struck(bold),
          KestruneType::ui(Qt::black, 12, 500).font,
          KestruneType::mono(Qt::black, 12, 500).font,
          KestruneType::mono(Qt::black, 12, 700).font,
          KestruneType::ui(Qt::white, 0.48 * 20, 800).font};
}

// The texts a cell may hold: plain, numbers, German, right-to-left, mixed scripts with fallback
// fonts, combining marks, emoji, direction marks, control characters, mnemonics, long and empty.
const QStringList& sampleTexts() {
  static const QStringList texts = {
      QStringLiteral("kworker/0:1-events"),
      QStringLiteral("12.5 %"),
      QStringLiteral("1,234.5 MB"),
      QStringLiteral("Schläft"),
      QStringLiteral("Größe äöü ß"),
      QStringLiteral(u"\u05e9\u05dc\u05d5\u05dd-server"),
      QStringLiteral(u"\u062a\u0637\u0628\u064a\u0642 app 42"),
      QStringLiteral(u"\u8fdb\u7a0b \u6d4b\u8bd5"),
      QStringLiteral(u"e\u0301\u0301\u0301 zalgo"),
      QStringLiteral(u"rocket \U0001F680 launcher"),
      QStringLiteral(u"\u202eevil\u202c name"),
      QStringLiteral("tab\there"),
      QStringLiteral("line\nbreak"),
      QStringLiteral("carriage\rreturn"),
      QString(QStringLiteral("variant%1other")).arg(QChar(0x9c)),
      QStringLiteral("a && b &c"),
      QStringLiteral("trailing spaces   "),
      QStringLiteral("   leading"),
      QStringLiteral("a-rather-long-process-name-that-never-fits-in-a-narrow-column-at-all"),
      QStringLiteral("W"),
      QStringLiteral(""),
  };
  return texts;
}

// Paints `text` elided to `rect` on `painter`'s device both ways and returns the two pictures.
struct Pictures {
  QImage drawn;
  QImage kept;
};

Pictures paintBothWays(CellTextCache& cache, const QFont& font, const QString& text,
                       const QRectF& rect, double opacity, const QPointF& shift,
                       Qt::LayoutDirection direction, int flags, double pixelRatio) {
  Pictures out;
  const QFontMetricsF metrics(font);
  for (QImage* image : {&out.drawn, &out.kept}) {
    *image = QImage(static_cast<int>(180 * pixelRatio), static_cast<int>(40 * pixelRatio),
                    QImage::Format_ARGB32_Premultiplied);
    image->setDevicePixelRatio(pixelRatio);
    image->fill(QColor(0x20, 0x24, 0x28));
    QPainter painter(image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setLayoutDirection(direction);
    painter.setClipRect(QRect(2, 1, 176, 38));
    painter.translate(shift);
    painter.setOpacity(opacity);
    painter.setPen(QColor(0xe8, 0xea, 0xee));
    painter.setFont(font);
    const QString shown = boundedText(text, kShownNameClusters);
    if (image == &out.drawn) {
      painter.drawText(rect, flags, elidedRight(metrics, shown, rect.width()));
    } else {
      CellTextCache::draw(painter, cache.entry(painter, metrics, shown, rect.width()), rect, flags);
    }
  }
  return out;
}

// A kept text paints exactly the pixels QPainter::drawText paints for it: every font of the
// table, every kind of text, whole and elided, at whole and fractional places, faded (a ghost row)
// and shifted (a sliding row), in a rect too short for the line (clipped), left-aligned and centred
// (an icon's initial), on a device of doubled pixels, and with flags the kept layout leaves to
// drawText.
TEST(CellTextCache, PaintsTheSamePixelsAsDrawText) {
  CellTextCache cache;
  struct Place {
    const char* label;
    QRectF rect;
    double opacity;
    QPointF shift;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
  };
  const Place places[] = {
      {"whole cell", QRectF(8, 0, 160, 36), 1.0, {}},
      {"fractional cell", QRectF(8.5, 0.25, 157.75, 36.5), 1.0, {}},
      {"narrow, elided", QRectF(10, 2, 44, 35), 1.0, {}},
      {"shorter than a line", QRectF(10, 14, 150, 9), 1.0, {}},
      {"faded", QRectF(8, 0, 160, 36), 0.4, {}},
      {"sliding", QRectF(8, 0, 160, 36), 1.0, {0, 3.7}},
      {"direction from the text", QRectF(8, 0, 160, 36), 1.0, {}, Qt::LayoutDirectionAuto},
      {"right-to-left painter", QRectF(8, 0, 160, 36), 1.0, {}, Qt::RightToLeft},
      {"centred", QRectF(8, 0, 160, 36), 1.0, {}, Qt::LeftToRight, Qt::AlignCenter},
      {"centred in an icon",
       QRectF(100.5, 8.25, 20, 20),
       1.0,
       {},
       Qt::LeftToRight,
       Qt::AlignCenter},
      {"centred on one line",
       QRectF(7.5, 0, 161, 36),
       0.4,
       {0, 2.5},
       Qt::LayoutDirectionAuto,
       Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine},
      {"top-aligned",
       QRectF(8, 0, 160, 36),
       1.0,
       {},
       Qt::LeftToRight,
       Qt::AlignLeft | Qt::AlignTop},
  };
  int laidOut = 0;
  for (const QFont& font : cellFonts()) {
    for (const QString& text : sampleTexts()) {
      for (const Place& place : places) {
        // A screen of plain and one of doubled pixels in turn, as a window moved between them.
        for (const double pixelRatio : {1.0, 2.0}) {
          SCOPED_TRACE(text.toStdString() + " / " + font.toString().toStdString() + " / " +
                       place.label + (pixelRatio > 1 ? " / doubled pixels" : ""));
          // Twice: the first paint makes the entry, the second draws the kept one.
          for (int pass = 0; pass < 2; ++pass) {
            const Pictures pictures =
                paintBothWays(cache, font, text, place.rect, place.opacity, place.shift,
                              place.direction, place.flags, pixelRatio);
            ASSERT_PRED_FORMAT2(testing::samePicture, pictures.kept, pictures.drawn);
          }
        }
      }
    }
  }
  // Most texts are drawn from their kept layout; only those drawText rewrites are handed back.
  QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  painter.setLayoutDirection(Qt::LeftToRight);
  for (const QString& text : sampleTexts()) {
    painter.setFont(cellFonts().front());
    const auto& entry = cache.entry(painter, QFontMetricsF(cellFonts().front()), text, 400);
    laidOut += entry.laidOut ? 1 : 0;
  }
  EXPECT_GE(laidOut, sampleTexts().size() - 5);
}

// The cache is bounded: a table scrolled through thousands of names keeps at most its capacity,
// the least recently drawn text going first, and a text drawn again is not laid out again.
TEST(CellTextCache, KeepsAtMostItsCapacityLeastRecentlyUsedFirst) {
  CellTextCache cache(8);
  const QFont font = cellFonts().front();
  const QFontMetricsF metrics(font);
  QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  painter.setFont(font);
  auto draw = [&](const QString& text) { return cache.entry(painter, metrics, text, 200).elided; };
  const QString steady = QStringLiteral("steady-name");
  draw(steady);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(draw(QStringLiteral("process-%1").arg(i)), QStringLiteral("process-%1").arg(i));
    draw(steady);  // used on every frame: never the least recently used
    EXPECT_LE(cache.size(), 8);
  }
  EXPECT_EQ(cache.size(), 8);
  const qint64 made = cache.madeCount();
  EXPECT_EQ(draw(steady), steady);
  EXPECT_EQ(draw(QStringLiteral("process-99")), QStringLiteral("process-99"));
  EXPECT_EQ(cache.madeCount(), made) << "kept texts are not laid out again";
  EXPECT_EQ(draw(QStringLiteral("process-0")), QStringLiteral("process-0"));
  EXPECT_EQ(cache.madeCount(), made + 1) << "a text pushed out is laid out afresh";
}

}  // namespace
}  // namespace kestrune::app
