/*
 * Renders embedded SVG glyphs as tinted pixmaps and draws them centred in a rect. paintIcon takes
 * a square size from the rect's shorter side and the device's pixel ratio. iconPixmap looks up or
 * builds the pixmap for that name, colour, size and ratio, and rendererFor supplies a parsed
 * renderer; both use bounded caches. An invalid glyph yields a transparent pixmap, which is still
 * cached.
 */
#include "app/theme/icons.h"

#include <QCache>
#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>
#include <memory>

namespace kestrune::app {
namespace {

QString resourcePath(const QString& name) {
  return QStringLiteral(":/icons/") + name + QStringLiteral(".svg");
}

// One parsed renderer per glyph; glyph files are our own embedded resources.
QSvgRenderer* rendererFor(const QString& name) {
  static QCache<QString, QSvgRenderer> renderers(256);
  // QCache owns the renderers it holds and may delete them once more than 256 are held, so the
  // returned pointer is for immediate use only.
  if (QSvgRenderer* cached = renderers.object(name)) return cached;
  auto renderer = std::make_unique<QSvgRenderer>(resourcePath(name));
  // Invalid glyphs are not cached, so every request for one parses the file again.
  if (!renderer->isValid()) return nullptr;
  QSvgRenderer* raw = renderer.get();
  renderers.insert(name, renderer.release());
  return raw;
}

}  // namespace

bool hasIcon(const QString& name) {
  return QFile::exists(resourcePath(name));
}

QPixmap iconPixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio) {
  static QCache<QString, QPixmap> pixmaps(512);
  const QString key = name + QLatin1Char('|') + QString::number(color.rgba(), 16) +
                      QLatin1Char('|') + QString::number(size) + QLatin1Char('|') +
                      QString::number(devicePixelRatio);
  if (QPixmap* cached = pixmaps.object(key)) return *cached;
  // For example 16 logical px at ratio 1.5 give a pixmap 24 physical px on each side.
  const int side = std::max(1, static_cast<int>(std::ceil(size * devicePixelRatio)));
  QPixmap pixmap(side, side);
  pixmap.fill(Qt::transparent);
  if (QSvgRenderer* renderer = rendererFor(name)) {
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    renderer->render(&p, QRectF(0, 0, side, side));
    // Tint: keep the glyph's coverage, replace its colour.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRect(0, 0, side, side), color);
  }
  pixmap.setDevicePixelRatio(devicePixelRatio);
  pixmaps.insert(key, new QPixmap(pixmap));
  return pixmap;
}

void paintIcon(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color) {
  const qreal dpr = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
  const int size = static_cast<int>(std::ceil(std::min(rect.width(), rect.height())));
  // Rects less than a pixel across round up to 1; only an empty or negative rect draws nothing.
  if (size <= 0) return;
  const QPixmap pixmap = iconPixmap(name, color, size, dpr);
  const QRectF target(rect.center().x() - size / 2.0, rect.center().y() - size / 2.0, size, size);
  painter.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
}

}  // namespace kestrune::app
