#pragma once

// The explorer's visual language: 26 named colours in a light and a dark variant, the two type
// styles, the motion switch and the named easing curves. Views take every colour by name from the
// palette in force for them (see theme_context.h), never from QPalette roles.

#include <QColor>
#include <QEasingCurve>
#include <QFont>
#include <QFontMetricsF>
#include <QRectF>
#include <QString>

class QPainter;

namespace kestrune::app {

// The 26 colours, in their declared order.
struct KestrunePalette {
  QColor windowBackground;
  QColor panelSurface;
  QColor contentSurface;
  QColor railSurface;
  QColor headerSurface;
  QColor raisedSurface;
  QColor fieldSurface;
  QColor cardSurface;
  QColor hairline;
  QColor strongLine;
  QColor hoverWash;
  QColor selectionWash;
  QColor textPrimary;
  QColor textSecondary;
  QColor textMuted;
  QColor accent;
  QColor accentWash;
  QColor heatWash;
  QColor liveGreen;
  QColor liveHalo;
  QColor graphSurface;
  QColor focusGlow;
  QColor warningAmber;
  QColor dangerRed;
  QColor positiveGreen;
  QColor neutralGrey;

  static const KestrunePalette& light();
  static const KestrunePalette& dark();

  // A palette between this one (t = 0) and `other` (t = 1), every colour component by component.
  KestrunePalette lerp(const KestrunePalette& other, double t) const;

  bool operator==(const KestrunePalette&) const = default;
};

// A text style: the font (family, pixel size, weight, letter spacing) and its colour.
struct TextStyle {
  QFont font;
  QColor color;
  // Line height as a multiple of the size.
  double lineHeight = 1.25;
  // The exact size in logical pixels. Qt 6.4 rounds a font's pixel size to a whole number, so the
  // font holds the nearest whole size and the painting helpers below scale it to this one.
  double size = 13;
};

// `text` cut to `width` in the font of `metrics` with an ellipsis at its end, as
// QFontMetricsF::elidedText cuts it; the direction marks the kept part leaves open are closed
// before the ellipsis, so it stays at the end of what was cut.
QString elidedRight(const QFontMetricsF& metrics, const QString& text, double width);

// Draws `text` in `style` (its exact size and colour) into `rect` with Qt::AlignmentFlag `flags`,
// cut with an ellipsis at the right when it does not fit.
void paintStyledText(QPainter& painter, const QRectF& rect, int flags, const QString& text,
                     const TextStyle& style);

// Draws `text` in `style` into `rect`, wrapped at word boundaries onto as many lines as it needs.
void paintWrappedStyledText(QPainter& painter, const QRectF& rect, int flags, const QString& text,
                            const TextStyle& style);

// The height `text` takes in `style` when wrapped at `width`.
double wrappedStyledTextHeight(const TextStyle& style, const QString& text, double width);

// The width `text` takes in `style` at its exact size.
double styledTextWidth(const TextStyle& style, const QString& text);

// The height of one line of `style` (size times line height).
double styledLineHeight(const TextStyle& style);

// The text-style factories; sizes are logical pixels and may be fractional (10.5, 11.5).
namespace KestruneType {
TextStyle ui(const QColor& color, double size = 13, int weight = 500);
TextStyle mono(const QColor& color, double size = 12, int weight = 500);
TextStyle eyebrow(const QColor& color);
}  // namespace KestruneType

// Maps a CSS-style weight (100..900) to the nearest QFont weight.
QFont::Weight kestruneFontWeight(int weight);

// Whether the larger motions run (the inspector's slide, a spawned row's entry): never with the
// reduce-motion setting, never when the platform asks to disable animations.
bool kestruneMotionEnabled(bool reduceMotion, bool platformDisablesAnimations);

// Duration of the larger motions while they run.
inline constexpr int kMotionMs = 240;
// The controls' short state transitions and the tabs'.
inline constexpr int kControlTransitionMs = 120;
inline constexpr int kTabTransitionMs = 200;
// The theme change.
inline constexpr int kThemeChangeMs = 200;

// The named curves as cubic Bézier splines.
QEasingCurve easeOutCurve();
QEasingCurve easeOutCubicCurve();
QEasingCurve standardEasingCurve();

}  // namespace kestrune::app
