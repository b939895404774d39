#pragma once

// Which texts a window paints, in which colour, and what lies behind each one.
//
// The window is rendered twice: once onto a device that only records each run of text (its
// characters, the pen it was drawn with, where it landed and which widget was painting), and once
// as the picture the user sees. The colour behind a text is the one most often painted inside the
// text's box in that picture; its ink is the pen laid over that colour. So a label that keeps the
// toolkit's near-black pen on a dark surface shows as what it is, whatever the widget thinks its
// palette is.

#include <QApplication>
#include <QHash>
#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <vector>

namespace kestrune::app::testing {

// One run of text as painted.
struct PaintedText {
  QString text;
  // The widget whose paint event drew it (null when it is gone).
  QPointer<QWidget> widget;
  // Its class name, kept for messages.
  QString widgetClass;
  // The pen, with the painter's opacity folded into its alpha.
  QColor pen;
  // The text's box in the window's pixels.
  QRect box;
  // The colour most often painted in that box, and the pen laid over it.
  QColor background;
  QColor ink;
  // The contrast ratio of ink and background (1 to 21).
  double contrast = 1;
};

// The relative luminance of an sRGB colour.
inline double relativeLuminance(const QColor& color) {
  auto channel = [](double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
         0.0722 * channel(color.blueF());
}

// The contrast ratio of two opaque colours, from 1 (none) to 21 (black on white).
inline double contrastRatio(const QColor& a, const QColor& b) {
  const double la = relativeLuminance(a);
  const double lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// `over` laid over the opaque `under` at its own alpha.
inline QColor composed(const QColor& over, const QColor& under) {
  const double a = over.alphaF();
  auto mix = [a](double top, double bottom) { return top * a + bottom * (1 - a); };
  QColor out;
  out.setRgbF(static_cast<float>(mix(over.redF(), under.redF())),
              static_cast<float>(mix(over.greenF(), under.greenF())),
              static_cast<float>(mix(over.blueF(), under.blueF())));
  return out;
}

namespace detail {

// Records text runs; draws nothing else.
class TextRecordingEngine final : public QPaintEngine {
 public:
  TextRecordingEngine(std::vector<PaintedText>& out, const QPointer<QWidget>& painting)
      : QPaintEngine(QPaintEngine::AllFeatures), out_(out), painting_(painting) {}

  bool begin(QPaintDevice*) override {
    transform_ = QTransform();
    pen_ = QPen();
    opacity_ = 1;
    return true;
  }
  bool end() override { return true; }
  Type type() const override { return QPaintEngine::User; }

  void updateState(const QPaintEngineState& now) override {
    const DirtyFlags flags = now.state();
    if (flags & DirtyTransform) transform_ = now.transform();
    if (flags & DirtyPen) pen_ = now.pen();
    if (flags & DirtyOpacity) opacity_ = now.opacity();
  }

  void drawTextItem(const QPointF& origin, const QTextItem& item) override {
    const QString text = item.text();
    if (text.trimmed().isEmpty()) return;
    const QRectF local(origin.x(), origin.y() - item.ascent(), item.width(),
                       item.ascent() + item.descent());
    PaintedText painted;
    painted.text = text;
    painted.widget = painting_;
    painted.widgetClass =
        painting_ ? QString::fromLatin1(painting_->metaObject()->className()) : QString();
    QColor pen = pen_.color();
    pen.setAlphaF(static_cast<float>(pen.alphaF() * opacity_));
    painted.pen = pen;
    painted.box = transform_.mapRect(local).toAlignedRect();
    out_.push_back(painted);
  }

  void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
  void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
  void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}
  void drawPath(const QPainterPath&) override {}
  void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
  void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
  void drawRects(const QRectF*, int) override {}
  void drawRects(const QRect*, int) override {}
  void drawLines(const QLineF*, int) override {}
  void drawLines(const QLine*, int) override {}
  void drawEllipse(const QRectF&) override {}
  void drawEllipse(const QRect&) override {}
  void drawPoints(const QPointF*, int) override {}
  void drawPoints(const QPoint*, int) override {}

 private:
  std::vector<PaintedText>& out_;
  const QPointer<QWidget>& painting_;
  QTransform transform_;
  QPen pen_;
  qreal opacity_ = 1;
};

// A device of the window's size and resolution that records through the engine above, and notes
// which widget is being painted while it renders.
class TextRecordingDevice final : public QPaintDevice, public QObject {
 public:
  explicit TextRecordingDevice(const QWidget& window)
      : like_(window.size()), engine_(texts_, painting_) {
    qApp->installEventFilter(this);
  }
  ~TextRecordingDevice() override { qApp->removeEventFilter(this); }

  QPaintEngine* paintEngine() const override { return &engine_; }
  std::vector<PaintedText>& texts() { return texts_; }

 protected:
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmWidth:
        return like_.width();
      case PdmHeight:
        return like_.height();
      case PdmWidthMM:
        return like_.widthMM();
      case PdmHeightMM:
        return like_.heightMM();
      case PdmNumColors:
        return like_.colorCount();
      case PdmDepth:
        return like_.depth();
      case PdmDpiX:
        return like_.logicalDpiX();
      case PdmDpiY:
        return like_.logicalDpiY();
      case PdmPhysicalDpiX:
        return like_.physicalDpiX();
      case PdmPhysicalDpiY:
        return like_.physicalDpiY();
      case PdmDevicePixelRatio:
        return 1;
      case PdmDevicePixelRatioScaled:
        return static_cast<int>(devicePixelRatioFScale());
    }
    return 0;
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->isWidgetType())
      painting_ = static_cast<QWidget*>(watched);
    return false;
  }

 private:
  QPixmap like_;
  std::vector<PaintedText> texts_;
  QPointer<QWidget> painting_;
  mutable TextRecordingEngine engine_;
};

// The colour painted most often inside `box` of `picture`.
inline QColor mostPaintedIn(const QImage& picture, const QRect& box) {
  const QRect inside = box.intersected(picture.rect());
  QHash<QRgb, int> counts;
  QRgb best = 0;
  int bestCount = -1;
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) {
      const QRgb pixel = picture.pixel(x, y) | 0xFF000000u;
      const int count = ++counts[pixel];
      if (count > bestCount) {
        bestCount = count;
        best = pixel;
      }
    }
  }
  return QColor::fromRgb(best);
}

// How close the pixel of `box` nearest to `ink` comes to it (0: the ink is painted there).
inline int inkDistance(const QImage& picture, const QRect& box, const QColor& ink) {
  int best = 3 * 255;
  for (int y = box.top(); y <= box.bottom(); ++y) {
    for (int x = box.left(); x <= box.right(); ++x) {
      const QColor pixel = picture.pixelColor(x, y);
      best =
          std::min(best, std::abs(pixel.red() - ink.red()) + std::abs(pixel.green() - ink.green()) +
                             std::abs(pixel.blue() - ink.blue()));
    }
  }
  return best;
}

}  // namespace detail

// Every run of text `window` paints now, with what lies behind it. `window` is shown.
inline std::vector<PaintedText> paintedTexts(QWidget& window) {
  const QImage picture = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
  detail::TextRecordingDevice device(window);
  window.render(&device, QPoint(), QRegion(), QWidget::DrawChildren);
  const double scale = picture.width() / std::max(1.0, double(window.width()));
  std::vector<PaintedText> shown;
  for (PaintedText text : device.texts()) {
    // A widget paints only inside itself and its ancestors.
    QRect box = text.box;
    for (const QWidget* w = text.widget; w != nullptr && w != &window; w = w->parentWidget())
      box &= QRect(w->mapTo(&window, QPoint(0, 0)), w->size());
    box = QRect(QPoint(int(box.left() * scale), int(box.top() * scale)),
                QPoint(int(box.right() * scale), int(box.bottom() * scale)));
    box &= picture.rect();
    if (box.isEmpty()) continue;
    text.box = box;
    text.background = detail::mostPaintedIn(picture, box);
    text.ink = composed(text.pen, text.background);
    text.contrast = contrastRatio(text.ink, text.background);
    // A run drawn twice in one place (a selected line is drawn plainly and in the selection's
    // colours, each clipped to its part) shows as the drawing whose ink is in the picture.
    auto same = std::find_if(shown.begin(), shown.end(), [&](const PaintedText& other) {
      return other.widget == text.widget && other.text == text.text && other.box == text.box;
    });
    if (same == shown.end()) {
      shown.push_back(text);
    } else if (detail::inkDistance(picture, box, text.ink) <
               detail::inkDistance(picture, box, same->ink)) {
      *same = text;
    }
  }
  return shown;
}

}  // namespace kestrune::app::testing
