#include "qt_image_printers.h"

#include <gtest/gtest.h>

#include <QImage>
#include <string>

namespace kestrune::app {
namespace {

// A 6 x 4 picture at `ratio`, all one dark grey.
QImage grey(double ratio = 1) {
  QImage image(6, 4, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(QColor(0x20, 0x24, 0x28));
  return image;
}

// `image` with the pixels at `points` set to `color`.
QImage with(QImage image, std::initializer_list<QPoint> points, const QColor& color) {
  for (const QPoint& point : points) image.setPixelColor(point, color);
  return image;
}

// What a comparison of two pictures reports: what differs, in sizes, ratios or pixels.
TEST(QtImagePrinters, AFailedComparisonNamesWhatDiffers) {
  const QColor ink(0xe8, 0xea, 0xee);
  struct Case {
    const char* name;
    QImage kept;
    QImage drawn;
    std::string message;  // empty: the pictures are the same
  };
  const Case cases[] = {
      {"the same pixels", with(grey(), {{1, 2}}, ink), with(grey(), {{1, 2}}, ink), ""},
      {"one pixel", with(grey(), {{4, 1}}, ink), grey(),
       "kept and drawn (6x4 at ratio 1) differ: 1 of 24 pixels, the first at (4, 1): #ffe8eaee "
       "against #ff202428"},
      // The first in rows from the top, though another lies further left.
      {"three pixels", with(grey(), {{5, 0}, {0, 2}, {3, 3}}, ink), grey(),
       "kept and drawn (6x4 at ratio 1) differ: 3 of 24 pixels, the first at (5, 0): #ffe8eaee "
       "against #ff202428"},
      {"faded ink, premultiplied", grey(), with(grey(), {{2, 3}}, QColor(0x80, 0x40, 0x20, 0x80)),
       "kept and drawn (6x4 at ratio 1) differ: 1 of 24 pixels, the first at (2, 3): #ff202428 "
       "against #80402010"},
      {"sizes", grey(), QImage(12, 8, QImage::Format_ARGB32_Premultiplied),
       "kept is 6x4 at ratio 1, drawn is 12x8 at ratio 1"},
      {"pixel ratios", grey(2), grey(), "kept is 6x4 at ratio 2, drawn is 6x4 at ratio 1"},
      {"the same colours in another form", grey(), grey().convertToFormat(QImage::Format_RGB32),
       "kept and drawn (6x4 at ratio 1) differ: the same colours stored differently (formats 6 "
       "and 4)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ::testing::AssertionResult result =
        testing::samePicture("kept", "drawn", c.kept, c.drawn);
    EXPECT_EQ(static_cast<bool>(result), c.message.empty());
    EXPECT_EQ(result.message(), c.message);
  }
}

// A picture on its own prints as its size, ratio and format, not as the bytes of its handle.
TEST(QtImagePrinters, APicturePrintsItsSizeRatioAndFormat) {
  EXPECT_EQ(::testing::PrintToString(grey(2)), "QImage 6x4 at ratio 2, format 6");
  EXPECT_EQ(::testing::PrintToString(QImage()), "QImage null");
}

}  // namespace
}  // namespace kestrune::app
