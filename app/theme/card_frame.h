#pragma once

// The face of a card, panel or field: a rounded rectangle filled in one colour inside a 1-px
// border that sits on the pixel grid (half a pixel in from each edge of the widget), antialiased.
//
//   paintCardFrame(painter, rect(), 8, palette.cardSurface, palette.hairline);   // in paintEvent

#include <QColor>
#include <QRectF>

class QPainter;

namespace kestrune::app {

// Draws the card face over the whole of `rect` with corners of `radius`; leaves the painter's
// state as it found it.
void paintCardFrame(QPainter& painter, const QRectF& rect, double radius, const QColor& fill,
                    const QColor& border);

// Draws the card face square and opaque to its corners, for a window whose clear pixels the
// desktop would show black; leaves the painter's state as it found it.
void paintSquareCardFrame(QPainter& painter, const QRectF& rect, const QColor& fill,
                          const QColor& border);

}  // namespace kestrune::app
