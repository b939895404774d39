/*
 * Defines the light and dark palettes, palette interpolation, the text-style factories and the
 * helpers that measure and paint text at a style's exact, possibly fractional size. A style's font
 * holds the nearest whole pixel size. sizeScale gives the ratio from that size to the exact one,
 * and each painting and measuring helper divides its geometry by that ratio, works in the font's
 * own size and scales the result back. Names are cut to one cluster limit and elided; values are
 * cut to another and wrapped. The three named easing curves are single cubic Bézier segments
 * ending at (1, 1).
 */
#include "app/theme/app_theme_data.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPointF>
#include <algorithm>
#include <cmath>
#include <functional>

#include "app/utils/bounded_text.h"

namespace kestrune::app {
namespace {

// Unpacks a QRgb including its alpha; the top byte of each literal below is the alpha.
QColor argb(QRgb value) {
  return QColor(qRed(value), qGreen(value), qBlue(value), qAlpha(value));
}

// Alpha is a fraction rounded to 0..255; for example 0.09 × 255 = 22.95, which rounds to 23.
QColor rgba(int r, int g, int b, double alpha) {
  return QColor(r, g, b, static_cast<int>(std::lround(alpha * 255)));
}

// Every channel, alpha included, is mixed and rounded; for example red 0 to 255 at t = 0.5 gives
// 127.5, rounded to 128. t is not clamped here.
QColor lerpColor(const QColor& a, const QColor& b, double t) {
  auto mix = [t](int x, int y) {
    return static_cast<int>(std::lround(static_cast<double>(x) + (static_cast<double>(y) - x) * t));
  };
  return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()),
                mix(a.alpha(), b.alpha()));
}

// The segment starts at (0, 0) and ends at (1, 1); the four arguments are the two inner control
// points, as in a CSS cubic-bezier.
QEasingCurve bezier(double x1, double y1, double x2, double y2) {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
  return curve;
}

}  // namespace

const KestrunePalette& KestrunePalette::light() {
  // Built once, on the first call. The values are positional, so they must follow the order in
  // which the fields are declared in the struct.
  static const KestrunePalette palette{
      argb(0xFFE9EBEF),         argb(0xFFFFFFFF),         argb(0xFFFFFFFF),
      argb(0xFFF5F6F8),         argb(0xFFFBFBFC),         argb(0xFFFAFAFB),
      argb(0xFFF1F2F5),         argb(0xFFFAFAFB),         rgba(15, 20, 30, 0.09),
      rgba(15, 20, 30, 0.16),   rgba(15, 20, 30, 0.05),   argb(0xFFEAF0FD),
      argb(0xFF191C22),         argb(0xFF4A505C),         argb(0xFF8B919E),
      argb(0xFF4C82FB),         rgba(47, 107, 240, 0.14), rgba(76, 130, 251, 0.1),
      argb(0xFF34C77B),         rgba(52, 199, 123, 0.22), argb(0xFFF1F2F5),
      rgba(47, 107, 240, 0.14), argb(0xFFE0A23C),         argb(0xFFE0584C),
      argb(0xFF34C77B),         argb(0xFF7C8696)};
  return palette;
}

const KestrunePalette& KestrunePalette::dark() {
  static const KestrunePalette palette{
      argb(0xFF0D0F13),          argb(0xFF16181D),          argb(0xFF15171C),
      argb(0xFF131519),          argb(0xFF1A1D23),          argb(0xFF181A1F),
      argb(0xFF1F2229),          argb(0xFF1B1E24),          rgba(255, 255, 255, 0.075),
      rgba(255, 255, 255, 0.13), rgba(255, 255, 255, 0.04), argb(0xFF1D273D),
      argb(0xFFE7E9EE),          argb(0xFF9AA1AD),          argb(0xFF646B78),
      argb(0xFF4C82FB),          rgba(76, 130, 251, 0.16),  rgba(76, 130, 251, 0.1),
      argb(0xFF34C77B),          rgba(52, 199, 123, 0.24),  argb(0xFF1F2229),
      rgba(76, 130, 251, 0.16),  argb(0xFFE0A23C),          argb(0xFFE0584C),
      argb(0xFF34C77B),          argb(0xFF7C8696)};
  return palette;
}

KestrunePalette KestrunePalette::lerp(const KestrunePalette& other, double t) const {
  KestrunePalette out;
  // Member pointers let one loop cover all the colours; a field left out of this list would keep
  // its default colour in the result.
  QColor KestrunePalette::*const fields[] = {
      &KestrunePalette::windowBackground, &KestrunePalette::panelSurface,
      &KestrunePalette::contentSurface,   &KestrunePalette::railSurface,
      &KestrunePalette::headerSurface,    &KestrunePalette::raisedSurface,
      &KestrunePalette::fieldSurface,     &KestrunePalette::cardSurface,
      &KestrunePalette::hairline,         &KestrunePalette::strongLine,
      &KestrunePalette::hoverWash,        &KestrunePalette::selectionWash,
      &KestrunePalette::textPrimary,      &KestrunePalette::textSecondary,
      &KestrunePalette::textMuted,        &KestrunePalette::accent,
      &KestrunePalette::accentWash,       &KestrunePalette::heatWash,
      &KestrunePalette::liveGreen,        &KestrunePalette::liveHalo,
      &KestrunePalette::graphSurface,     &KestrunePalette::focusGlow,
      &KestrunePalette::warningAmber,     &KestrunePalette::dangerRed,
      &KestrunePalette::positiveGreen,    &KestrunePalette::neutralGrey};
  // Stops the build if the struct gains a field that is not listed here, because the total sizes
  // would no longer match.
  static_assert(sizeof(fields) / sizeof(fields[0]) * sizeof(QColor) == sizeof(KestrunePalette));
  for (auto field : fields) out.*field = lerpColor(this->*field, other.*field, t);
  return out;
}

QFont::Weight kestruneFontWeight(int weight) {
  // QFont::Weight uses the same 100..900 scale; round to the nearest hundred.
  const int clamped = std::clamp((weight + 50) / 100 * 100, 100, 900);
  // For example 450 gives 500 and 449 gives 400; out-of-range weights are clamped, 1000 to 900 and
  // 0 to 100.
  return static_cast<QFont::Weight>(clamped);
}

namespace KestruneType {
namespace {
TextStyle make(const char* family, const QColor& color, double size, int weight, double spacing,
               double lineHeight) {
  QFont font(QString::fromLatin1(family));
  font.setStyleStrategy(QFont::PreferAntialias);
  // Pixel sizes keep text at its logical size whatever the screen's dots per inch; a fractional
  // size (10.5, 11.5) gets the nearest whole one here and its exact size from the paint helpers.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
  font.setWeight(kestruneFontWeight(weight));
  // Zero spacing leaves the font's default letter spacing untouched.
  if (spacing != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
  // The unrounded size is kept in the style, and sizeScale compares it with the font's whole pixel
  // size.
  return TextStyle{font, color, lineHeight, size};
}
}  // namespace

TextStyle ui(const QColor& color, double size, int weight) {
  return make("Geist", color, size, weight, 0, 1.25);
}

TextStyle mono(const QColor& color, double size, int weight) {
  TextStyle style = make("Geist Mono", color, size, weight, 0, 1.2);
  // The monospace hint and fixed pitch steer Qt's font matching toward a monospaced face if the
  // named family cannot be matched.
  style.font.setStyleHint(QFont::Monospace);
  style.font.setFixedPitch(true);
  return style;
}

TextStyle eyebrow(const QColor& color) {
  // 10.5 rounds to an 11-px font, so the paint helpers scale eyebrow text by 10.5 / 11.
  return make("Geist", color, 10.5, 700, 0.7, 1.25);
}
}  // namespace KestruneType

namespace {
// How much the font's whole pixel size is scaled to reach the style's exact size.
double sizeScale(const TextStyle& style) {
  const int pixels = style.font.pixelSize();
  // A font sized in points reports a pixel size of -1; such a font, or a zero size, falls back to
  // a scale of 1.
  return pixels > 0 ? style.size / pixels : 1.0;
}
}  // namespace

namespace {
// Draws `text` in the style's font and colour: laid out in the font's own size, in a box scaled so
// the drawn result has the style's exact size.
void paintScaledText(QPainter& painter, const QRectF& rect, int flags, const TextStyle& style,
                     const std::function<QString(double boxWidth)>& shownText) {
  const double scale = sizeScale(style);
  // save and restore keep the font, pen and scale set here from leaking to the caller.
  painter.save();
  painter.setFont(style.font);
  painter.setPen(style.color);
  // The rect is divided by the scale and then the painter is scaled up by it, so the box lands
  // back on `rect` while the text is laid out at the font's whole pixel size.
  const QRectF box(rect.x() / scale, rect.y() / scale, rect.width() / scale, rect.height() / scale);
  painter.scale(scale, scale);
  // The text is produced only once the box is known, so elision can measure against the box width
  // in the font's own units.
  painter.drawText(box, flags, shownText(box.width()));
  painter.restore();
}
}  // namespace

QString elidedRight(const QFontMetricsF& metrics, const QString& text, double width) {
  const QString elided = metrics.elidedText(text, Qt::ElideRight, width);
  if (elided == text) return text;
  // Qt keeps a prefix of the text and appends its ellipsis; nothing kept, nothing to close.
  qsizetype kept = elided.size();
  // Qt ends the cut text with either one ellipsis character or three dots; the kept prefix
  // excludes whichever was used.
  if (elided.endsWith(QChar(u'\u2026'))) {
    kept -= 1;
  } else if (elided.endsWith(QLatin1StringView("..."))) {
    kept -= 3;
  }
  // If nothing is left, or what is left is not a prefix of the input, Qt's own result is returned
  // unchanged.
  if (kept <= 0 || !text.startsWith(QStringView(elided).left(kept))) return elided;
  // The ellipsis is added again by withClosedEllipsis onto the kept part of the original text, not
  // onto Qt's string.
  return withClosedEllipsis(text.left(kept));
}

void paintStyledText(QPainter& painter, const QRectF& rect, int flags, const QString& text,
                     const TextStyle& style) {
  // Names are first cut to kShownNameClusters, then elided to the box width in the font's own
  // units, which is the unscaled width that paintScaledText draws into.
  paintScaledText(painter, rect, flags | Qt::TextSingleLine, style, [&](double boxWidth) {
    return elidedRight(QFontMetricsF(style.font), boundedText(text, kShownNameClusters), boxWidth);
  });
}

void paintWrappedStyledText(QPainter& painter, const QRectF& rect, int flags, const QString& text,
                            const TextStyle& style) {
  // Wrapped values are bounded by kShownValueClusters and never elided, so the box width is not
  // used.
  paintScaledText(painter, rect, flags | Qt::TextWordWrap, style,
                  [&](double) { return boundedText(text, kShownValueClusters); });
}

double wrappedStyledTextHeight(const TextStyle& style, const QString& text, double width) {
  const double scale = sizeScale(style);
  // The width goes into font units as in paintScaledText and is kept at 1 or more; the 1e6 height
  // lets the layout grow freely, and scaling back matches what paintWrappedStyledText draws.
  const QRectF bounds = QFontMetricsF(style.font)
                            .boundingRect(QRectF(0, 0, std::max(1.0, width / scale), 1.0e6),
                                          Qt::TextWordWrap, boundedText(text, kShownValueClusters));
  return bounds.height() * scale;
}

double styledTextWidth(const TextStyle& style, const QString& text) {
  // Uses the same name limit as paintStyledText, so it measures the same text that is drawn before
  // any elision.
  return QFontMetricsF(style.font).horizontalAdvance(boundedText(text, kShownNameClusters)) *
         sizeScale(style);
}

double styledLineHeight(const TextStyle& style) {
  // Uses the exact size, not the font's rounded one; for the default ui style, 13 × 1.25 = 16.25.
  return style.size * style.lineHeight;
}

bool kestruneMotionEnabled(bool reduceMotion, bool platformDisablesAnimations) {
  return !reduceMotion && !platformDisablesAnimations;
}

QEasingCurve easeOutCurve() {
  return bezier(0, 0, 0.58, 1);
}
QEasingCurve easeOutCubicCurve() {
  return bezier(0.215, 0.61, 0.355, 1);
}
QEasingCurve standardEasingCurve() {
  return bezier(0.2, 0, 0, 1);
}

}  // namespace kestrune::app
