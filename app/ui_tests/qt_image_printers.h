#pragma once

// How a failed comparison shows Qt's pictures: a picture prints as its size, pixel ratio and
// format, not as one "n-byte object" of its handle, and two pictures compared with samePicture
// fail with what differs between them: their sizes or pixel ratios, or how many pixels differ and
// the first of them (in rows from the top) with both colours. The build includes this header ahead
// of every file of the interface test suite, as it does qt_printers.h, so every file prints a
// QImage the same way.

#include <gtest/gtest.h>

#include <QImage>
#include <QPoint>
#include <cstdio>
#include <ostream>
#include <string>

QT_BEGIN_NAMESPACE

// Writes `image` as "QImage 180x40 at ratio 2, format 6" ("QImage null" when it has no pixels).
inline void PrintTo(const QImage& image, std::ostream* out) {
  if (image.isNull()) {
    *out << "QImage null";
    return;
  }
  *out << "QImage " << image.width() << 'x' << image.height() << " at ratio "
       << image.devicePixelRatio() << ", format " << static_cast<int>(image.format());
}

QT_END_NAMESPACE

namespace kestrune::app::testing {

namespace detail {

// "WxH at ratio R" of `image`.
inline std::string pictureSize(const QImage& image) {
  return std::to_string(image.width()) + 'x' + std::to_string(image.height()) + " at ratio " +
         ::testing::PrintToString(image.devicePixelRatio());
}

// A premultiplied ARGB value as #aarrggbb.
inline std::string argb(QRgb value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "#%08x", static_cast<unsigned>(value));
  return buffer;
}

}  // namespace detail

// Whether `actual` and `expected` hold the same pixels at the same size and pixel ratio; a
// failure names what differs (for EXPECT_PRED_FORMAT2 and ASSERT_PRED_FORMAT2).
inline ::testing::AssertionResult samePicture(const char* actualText, const char* expectedText,
                                              const QImage& actual, const QImage& expected) {
  if (actual.size() != expected.size() ||
      actual.devicePixelRatio() != expected.devicePixelRatio()) {
    return ::testing::AssertionFailure()
           << actualText << " is " << detail::pictureSize(actual) << ", " << expectedText << " is "
           << detail::pictureSize(expected);
  }
  if (actual == expected) return ::testing::AssertionSuccess();
  // Both as premultiplied ARGB, the form the painter works in, so the colours compare as painted.
  const QImage a = actual.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QImage b = expected.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  long long differing = 0;
  QPoint first;
  QRgb firstA = 0;
  QRgb firstB = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* rowA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* rowB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      if (rowA[x] == rowB[x]) continue;
      if (differing++ > 0) continue;
      first = QPoint(x, y);
      firstA = rowA[x];
      firstB = rowB[x];
    }
  }
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << actualText << " and " << expectedText << " (" << detail::pictureSize(actual)
          << ") differ: ";
  if (differing == 0) {
    return failure << "the same colours stored differently (formats "
                   << static_cast<int>(actual.format()) << " and "
                   << static_cast<int>(expected.format()) << ")";
  }
  const long long pixels = static_cast<long long>(a.width()) * a.height();
  return failure << differing << " of " << pixels << " pixels, the first at (" << first.x() << ", "
                 << first.y() << "): " << detail::argb(firstA) << " against "
                 << detail::argb(firstB);
}

}  // namespace kestrune::app::testing
