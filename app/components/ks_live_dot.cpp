/*
 * Paints two fixed-size marks. The status dot shows a lock glyph when locked, a green dot with a
 * translucent halo when live, or a muted dot otherwise. The logo mark renders an SVG resource
 * clipped to a rounded square, and the same resource also serves as the window icon. The setters
 * store their flag and repaint.
 */
#include "app/components/ks_live_dot.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include "app/theme/icons.h"
#include "app/theme/theme_context.h"

namespace kestrune::app {
namespace {
constexpr int kBox = 16;
constexpr double kHalo = 14;
constexpr double kDot = 7;
constexpr double kLock = 12;
constexpr int kLogo = 18;
constexpr char kLogoPath[] = ":/images/kestrune_logo.svg";
}  // namespace

KsLiveDot::KsLiveDot(QWidget* parent) : QWidget(parent) {
  setFixedSize(kBox, kBox);
}

void KsLiveDot::setLive(bool live) {
  live_ = live;
  update();
}

void KsLiveDot::setLocked(bool locked) {
  locked_ = locked;
  update();
}

void KsLiveDot::paintEvent(QPaintEvent*) {
  const KestrunePalette& p = paletteFor(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF centre = QRectF(rect()).center();
  // The lock takes precedence: a locked tree shows no dot even while live.
  if (locked_) {
    paintIcon(painter, QRectF(centre.x() - kLock / 2, centre.y() - kLock / 2, kLock, kLock),
              QStringLiteral("filled/lock"), p.textMuted);
    return;
  }
  painter.setPen(Qt::NoPen);
  if (live_) {
    QColor halo = p.liveHalo;
    // The halo is always drawn at 35% opacity, whatever alpha the palette colour has.
    halo.setAlphaF(0.35f);
    painter.setBrush(halo);
    painter.drawEllipse(centre, kHalo / 2, kHalo / 2);
  }
  painter.setBrush(live_ ? p.liveGreen : p.textMuted);
  painter.drawEllipse(centre, kDot / 2, kDot / 2);
}

KsLogoMark::KsLogoMark(QWidget* parent) : QWidget(parent) {
  setFixedSize(kLogo, kLogo);
}

QIcon KsLogoMark::windowIcon() {
  return QIcon(QString::fromLatin1(kLogoPath));
}

void KsLogoMark::paintEvent(QPaintEvent*) {
  // A function-local static loads the SVG once, on the first paint, and all logo marks share it.
  static QSvgRenderer renderer{QString::fromLatin1(kLogoPath)};
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  // The corner radius is 0.22 of the side: 3.96 px for the 18 px mark.
  clip.addRoundedRect(QRectF(0, 0, kLogo, kLogo), 0.22 * kLogo, 0.22 * kLogo);
  painter.setClipPath(clip);
  renderer.render(&painter, QRectF(0, 0, kLogo, kLogo));
}

}  // namespace kestrune::app
