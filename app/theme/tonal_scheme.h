#pragma once

// The seed-colour scheme for the toolkit's own controls: the HCT colour space (CAM16 hue and chroma
// under the default viewing conditions, tone = CIE L*), tonal palettes that keep hue and chroma
// while the tone varies, and the light and dark role sets of the tonal seed-colour scheme.
//
//   const TonalScheme scheme = TonalScheme::fromSeed(QColor(0x4C82FB), /*dark=*/false);
//   palette.setColor(QPalette::ToolTipBase, scheme.inverseSurface);

#include <QColor>

namespace kestrune::app {

// A colour as hue (degrees, 0..360), chroma and tone (0..100).
struct Hct {
  double hue = 0;
  double chroma = 0;
  double tone = 0;

  // The HCT coordinates of an sRGB colour (alpha ignored).
  static Hct fromColor(const QColor& color);
  // The sRGB colour of this tone and hue with the chroma lowered until it fits in sRGB.
  QColor toColor() const;
};

// CIE L* of an sRGB colour.
double lstarOf(const QColor& color);

// One hue and chroma at every tone.
class TonalPalette {
 public:
  TonalPalette(double hue, double chroma) : hue_(hue), chroma_(chroma) {}

  // The colour at `tone` (0 black .. 100 white).
  QColor tone(double tone) const { return Hct{hue_, chroma_, tone}.toColor(); }
  double hue() const { return hue_; }
  double chroma() const { return chroma_; }

 private:
  double hue_;
  double chroma_;
};

// The colour roles of one brightness, generated from a seed colour.
struct TonalScheme {
  QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
  QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
  QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
  QColor error, onError, errorContainer, onErrorContainer;
  QColor background, onBackground;
  QColor surface, onSurface, surfaceVariant, onSurfaceVariant;
  QColor surfaceDim, surfaceBright;
  QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
      surfaceContainerHighest;
  QColor outline, outlineVariant, shadow, scrim;
  QColor inverseSurface, onInverseSurface, inversePrimary;
  QColor surfaceTint;

  // The published role tones over the palettes of `seed`: primary (seed hue, chroma at least 48),
  // secondary (16), tertiary (hue + 60, 24), neutral (4), neutral variant (8), error (hue 25, 84).
  static TonalScheme fromSeed(const QColor& seed, bool dark);
};

}  // namespace kestrune::app
