#pragma once

// The interface's glyphs: Material icons embedded as SVG resources (":/icons/<style>/<name>.svg",
// style "filled" or "outlined"), drawn tinted in one colour at any size.
//
//   paintIcon(painter, QRectF(8, 8, 16, 16), QStringLiteral("outlined/push_pin"), palette.accent);

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;

namespace kestrune::app {

// Draws the glyph `name` ("filled/push_pin", "outlined/account_tree") tinted in `color`, fitted
// into `rect`; an unknown name draws nothing.
void paintIcon(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color);

// The glyph as a tinted pixmap of `size` logical pixels at `devicePixelRatio`, cached.
QPixmap iconPixmap(const QString& name, const QColor& color, int size,
                   qreal devicePixelRatio = 1.0);

// Whether the glyph exists among the embedded resources.
bool hasIcon(const QString& name);

}  // namespace kestrune::app
