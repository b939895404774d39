/*
 * Converts between sRGB and HCT. Going forward, a colour is linearized, taken to XYZ, then through
 * CAM16 for hue and chroma, with tone taken as L* from Y. The reverse bisects on CAM16 J until Y
 * matches the tone, and if the result falls outside sRGB it bisects chroma down until the colour
 * fits. The viewing conditions behind both directions are computed once, on first use. fromSeed
 * builds six tonal palettes from a seed's hue and chroma and picks one tone per role, depending on
 * brightness.
 */
#include "app/theme/tonal_scheme.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace kestrune::app {
namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

// Multiplies a row-major matrix by a column vector.
Vec3 multiply(const Mat3& m, const Vec3& v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
          m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

// sRGB (D65) to CIE XYZ scaled to Y = 100 for white, and back.
constexpr Mat3 kSrgbToXyz{{{41.23865632529916, 35.75914909206253, 18.05045767766574},
                           {21.26368216773238, 71.51829818412506, 7.21618092706630},
                           {1.93306201524840, 11.91971636402084, 95.03724636474620}}};
// Takes XYZ on the 0..100 scale back to linear sRGB in 0..1, matching the scale of kSrgbToXyz.
constexpr Mat3 kXyzToLinear{{{0.032404542, -0.015371385, -0.004985314},
                             {-0.009692660, 0.018760108, 0.000415560},
                             {0.000556434, -0.002040259, 0.010572252}}};
// The CAM16 cone space and its inverse.
constexpr Mat3 kM16{{{0.401288, 0.650173, -0.051461},
                     {-0.250268, 1.204414, 0.045854},
                     {-0.002079, 0.048952, 0.953127}}};
constexpr Mat3 kM16Inverse{{{1.8620678, -1.0112547, 0.14918678},
                            {0.38752654, 0.62144744, -0.00897398},
                            {-0.01584150, -0.03412294, 1.0499644}}};
constexpr Vec3 kWhiteD65{95.047, 100.0, 108.883};

// Applies the sRGB decoding curve to a 0..255 channel, giving linear 0..1; 255 gives 1.0 and 0
// gives 0.
double linearize(int channel) {
  const double v = channel / 255.0;
  return v <= 0.040449936 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// Applies the sRGB encoding curve, then rounds and clamps to 0..255, so slightly out-of-range
// input still gives a valid channel.
int delinearize(double linear) {
  const double v = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
  return std::clamp(static_cast<int>(std::lround(v * 255)), 0, 255);
}

// Converts L* to Y on the 0..100 scale, using the linear segment for very dark tones. L* 50 gives
// f = 66/116 ≈ 0.569, a cube of about 0.184, and Y ≈ 18.4.
double yFromLstar(double lstar) {
  const double f = (lstar + 16) / 116;
  const double cube = f * f * f;
  return 100 * (cube > 216.0 / 24389.0 ? cube : lstar / (24389.0 / 27.0));
}

double lstarFromY(double y) {
  const double t = y / 100;
  const double f = t > 216.0 / 24389.0 ? std::cbrt(t) : ((24389.0 / 27.0) * t + 16) / 116;
  return 116 * f - 16;
}

// Keeps the sign of the adapted cone responses, which can be negative for saturated colours.
double sign(double v) {
  return v < 0 ? -1.0 : v > 0 ? 1.0 : 0.0;
}

// The default viewing conditions: D65 white, adapting luminance from a mid-grey (L* 50) background
// at 200/pi, average surround.
struct ViewingConditions {
  // These are the CAM16 terms shared by both directions: background ratio n, white's achromatic
  // response aw, induction factors nbb and ncb, surround c and nc, luminance adaptation fl and
  // exponent z. rgbD holds the per-cone adaptation gains.
  double n, aw, nbb, ncb, c, nc, fl, z;
  Vec3 rgbD;

  static const ViewingConditions& standard() {
    static const ViewingConditions vc = [] {
      ViewingConditions v{};
      // With a mid-grey background of Y ≈ 18.4, the adapting luminance is about 200/π × 0.184 ≈
      // 11.7.
      const double adaptingLuminance = 200.0 / std::numbers::pi * yFromLstar(50) / 100;
      const double backgroundY = yFromLstar(50);
      const double f = 1.0;  // average surround
      v.c = 0.69;
      v.nc = f;
      const Vec3 rgbW = multiply(kM16, kWhiteD65);
      // The degree of adaptation is clamped to 0..1. Each gain in rgbD blends full adaptation to
      // white with none.
      const double d =
          std::clamp(f * (1 - (1 / 3.6) * std::exp((-adaptingLuminance - 42) / 92)), 0.0, 1.0);
      for (int i = 0; i < 3; ++i)
        v.rgbD[static_cast<std::size_t>(i)] = d * (100 / rgbW[static_cast<std::size_t>(i)]) + 1 - d;
      const double k = 1 / (5 * adaptingLuminance + 1);
      const double k4 = k * k * k * k;
      const double k4f = 1 - k4;
      v.fl = k4 * adaptingLuminance + 0.1 * k4f * k4f * std::cbrt(5 * adaptingLuminance);
      v.n = backgroundY / kWhiteD65[1];
      v.z = 1.48 + std::sqrt(v.n);
      v.nbb = 0.725 / std::pow(v.n, 0.2);
      v.ncb = v.nbb;
      Vec3 adapted{};
      for (std::size_t i = 0; i < 3; ++i) {
        const double af = std::pow(v.fl * v.rgbD[i] * rgbW[i] / 100, 0.42);
        adapted[i] = 400 * af / (af + 27.13);
      }
      v.aw = (2 * adapted[0] + adapted[1] + 0.05 * adapted[2]) * v.nbb;
      return v;
    }();
    return vc;
  }
};

struct Cam {
  double hue, chroma, j;
};

// Adapts and compresses the cone responses, then forms the opponent axes a and b. Hue comes from
// atan2 of those axes, J from the achromatic response relative to white's, and chroma from their
// magnitude scaled by J.
Cam camFromXyz(const Vec3& xyz) {
  const ViewingConditions& vc = ViewingConditions::standard();
  const Vec3 cone = multiply(kM16, xyz);
  Vec3 adapted{};
  for (std::size_t i = 0; i < 3; ++i) {
    const double d = vc.rgbD[i] * cone[i];
    const double af = std::pow(vc.fl * std::abs(d) / 100, 0.42);
    adapted[i] = sign(d) * 400 * af / (af + 27.13);
  }
  const double a = (11 * adapted[0] - 12 * adapted[1] + adapted[2]) / 11;
  const double b = (adapted[0] + adapted[1] - 2 * adapted[2]) / 9;
  const double u = (20 * adapted[0] + 20 * adapted[1] + 21 * adapted[2]) / 20;
  const double p2 = (40 * adapted[0] + 20 * adapted[1] + adapted[2]) / 20;
  double hue = std::atan2(b, a) * 180 / std::numbers::pi;
  // atan2 returns -180..180 degrees; adding 360 to negative values brings the hue into 0..360.
  if (hue < 0) hue += 360;
  const double ac = p2 * vc.nbb;
  const double j = 100 * std::pow(ac / vc.aw, vc.c * vc.z);
  // Hues below 20.14 are shifted up by 360 before computing the eccentricity factor.
  const double huePrime = hue < 20.14 ? hue + 360 : hue;
  const double eHue = 0.25 * (std::cos(huePrime * std::numbers::pi / 180 + 2) + 3.8);
  const double p1 = 50000.0 / 13 * eHue * vc.nc * vc.ncb;
  const double t = p1 * std::hypot(a, b) / (u + 0.305);
  const double alpha = std::pow(t, 0.9) * std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
  return {hue, alpha * std::sqrt(j / 100), j};
}

Vec3 xyzFromCam(double j, double chroma, double hue) {
  const ViewingConditions& vc = ViewingConditions::standard();
  // A chroma or J of zero gives alpha 0, which also avoids dividing by sqrt(0) at J = 0.
  const double alpha = (chroma == 0 || j == 0) ? 0 : chroma / std::sqrt(j / 100);
  const double t = std::pow(alpha / std::pow(1.64 - std::pow(0.29, vc.n), 0.73), 1 / 0.9);
  const double h = hue * std::numbers::pi / 180;
  const double eHue = 0.25 * (std::cos(h + 2) + 3.8);
  const double ac = vc.aw * std::pow(j / 100, 1 / vc.c / vc.z);
  const double p1 = eHue * (50000.0 / 13) * vc.nc * vc.ncb;
  const double p2 = ac / vc.nbb;
  const double hs = std::sin(h);
  const double hc = std::cos(h);
  const double gamma = 23 * (p2 + 0.305) * t / (23 * p1 + 11 * t * hc + 108 * t * hs);
  const double a = gamma * hc;
  const double b = gamma * hs;
  const Vec3 adapted{(460 * p2 + 451 * a + 288 * b) / 1403, (460 * p2 - 891 * a - 261 * b) / 1403,
                     (460 * p2 - 220 * a - 6300 * b) / 1403};
  Vec3 cone{};
  for (std::size_t i = 0; i < 3; ++i) {
    // A component past 400 would make the base negative. The max clamps it to zero so pow stays
    // defined.
    const double base = std::max(0.0, 27.13 * std::abs(adapted[i]) / (400 - std::abs(adapted[i])));
    cone[i] = sign(adapted[i]) * (100 / vc.fl) * std::pow(base, 1 / 0.42) / vc.rgbD[i];
  }
  return multiply(kM16Inverse, cone);
}

Vec3 xyzOf(const QColor& color) {
  return multiply(kSrgbToXyz,
                  Vec3{linearize(color.red()), linearize(color.green()), linearize(color.blue())});
}

// The linear sRGB of (hue, chroma) at the lightness J whose Y is `y`, found by bisection on J.
Vec3 linearAt(double hue, double chroma, double y) {
  // Each step keeps the half of 0..150 that brackets the target Y. Forty-eight halvings leave a
  // gap of about 150 / 2^48 ≈ 5e-13.
  double low = 0;
  double high = 150;
  Vec3 xyz{};
  for (int i = 0; i < 48; ++i) {
    const double j = (low + high) / 2;
    xyz = xyzFromCam(j, chroma, hue);
    (xyz[1] < y ? low : high) = j;
  }
  return multiply(kXyzToLinear, xyz);
}

bool inGamut(const Vec3& linear) {
  // The slack admits rounding noise at the gamut edges, and colorOfLinear clamps those values
  // anyway.
  constexpr double kSlack = 1e-4;
  return std::all_of(linear.begin(), linear.end(),
                     [](double v) { return v >= -kSlack && v <= 1 + kSlack; });
}

QColor colorOfLinear(const Vec3& linear) {
  return QColor(delinearize(std::clamp(linear[0], 0.0, 1.0)),
                delinearize(std::clamp(linear[1], 0.0, 1.0)),
                delinearize(std::clamp(linear[2], 0.0, 1.0)));
}

}  // namespace

double lstarOf(const QColor& color) {
  return lstarFromY(xyzOf(color)[1]);
}

// Tone is L* from Y, not CAM16 J. Only hue and chroma come from the appearance model.
Hct Hct::fromColor(const QColor& color) {
  const Vec3 xyz = xyzOf(color);
  const Cam cam = camFromXyz(xyz);
  return Hct{cam.hue, cam.chroma, lstarFromY(xyz[1])};
}

QColor Hct::toColor() const {
  // Tones at the ends return pure black or pure white directly, skipping the search.
  const double t = std::clamp(tone, 0.0, 100.0);
  if (t < 1e-4) return QColor(0, 0, 0);
  if (t > 100 - 1e-4) return QColor(255, 255, 255);
  const double y = yFromLstar(t);
  if (chroma < 1e-4) {
    // For a grey, each linear channel equals Y/100, because the Y row of kSrgbToXyz sums to 100.
    const Vec3 grey{y / 100, y / 100, y / 100};
    return colorOfLinear(grey);
  }
  Vec3 linear = linearAt(hue, chroma, y);
  if (inGamut(linear)) return colorOfLinear(linear);
  // The most chroma that fits, by bisection between grey and the asked chroma.
  double low = 0;
  double high = chroma;
  Vec3 best{y / 100, y / 100, y / 100};
  for (int i = 0; i < 24; ++i) {
    const double c = (low + high) / 2;
    linear = linearAt(hue, c, y);
    if (inGamut(linear)) {
      low = c;
      best = linear;
    } else {
      high = c;
    }
  }
  return colorOfLinear(best);
}

TonalScheme TonalScheme::fromSeed(const QColor& seed, bool dark) {
  const Hct hct = Hct::fromColor(seed);
  // Primary chroma is raised to at least 48, so even a grey seed gives a coloured primary. The
  // tertiary hue wraps through fmod, so 330 becomes 30. The error palette ignores the seed.
  const TonalPalette p(hct.hue, std::max(48.0, hct.chroma));
  const TonalPalette s(hct.hue, 16);
  const TonalPalette t(std::fmod(hct.hue + 60, 360), 24);
  const TonalPalette n(hct.hue, 4);
  const TonalPalette nv(hct.hue, 8);
  const TonalPalette e(25, 84);
  TonalScheme r;
  // Tones as (light, dark).
  auto tone = [dark](const TonalPalette& palette, double light, double darkTone) {
    return palette.tone(dark ? darkTone : light);
  };
  r.primary = tone(p, 40, 80);
  r.onPrimary = tone(p, 100, 20);
  r.primaryContainer = tone(p, 90, 30);
  r.onPrimaryContainer = tone(p, 10, 90);
  r.secondary = tone(s, 40, 80);
  r.onSecondary = tone(s, 100, 20);
  r.secondaryContainer = tone(s, 90, 30);
  r.onSecondaryContainer = tone(s, 10, 90);
  r.tertiary = tone(t, 40, 80);
  r.onTertiary = tone(t, 100, 20);
  r.tertiaryContainer = tone(t, 90, 30);
  r.onTertiaryContainer = tone(t, 10, 90);
  r.error = tone(e, 40, 80);
  r.onError = tone(e, 100, 20);
  r.errorContainer = tone(e, 90, 30);
  r.onErrorContainer = tone(e, 10, 90);
  r.background = tone(n, 98, 6);
  r.onBackground = tone(n, 10, 90);
  r.surface = tone(n, 98, 6);
  r.onSurface = tone(n, 10, 90);
  r.surfaceVariant = tone(nv, 90, 30);
  r.onSurfaceVariant = tone(nv, 30, 80);
  r.surfaceDim = tone(n, 87, 6);
  r.surfaceBright = tone(n, 98, 24);
  r.surfaceContainerLowest = tone(n, 100, 4);
  r.surfaceContainerLow = tone(n, 96, 10);
  r.surfaceContainer = tone(n, 94, 12);
  r.surfaceContainerHigh = tone(n, 92, 17);
  r.surfaceContainerHighest = tone(n, 90, 22);
  r.outline = tone(nv, 50, 60);
  r.outlineVariant = tone(nv, 80, 30);
  // Tone 0 is returned as pure black, so shadow and scrim are black in both brightnesses.
  r.shadow = n.tone(0);
  r.scrim = n.tone(0);
  r.inverseSurface = tone(n, 20, 90);
  r.onInverseSurface = tone(n, 95, 20);
  r.inversePrimary = tone(p, 80, 40);
  // The tint is the primary colour itself.
  r.surfaceTint = r.primary;
  return r;
}

}  // namespace kestrune::app
