/*
 * Shows the two screens used while the app starts up and checks their layout, colours and text on
 * screen. Each test themes a view with the light palette, sizes it to 1180×760, shows it and waits
 * until it is exposed before reading geometry or grabbing pixels. The loading test finds the
 * indicator's accent arc inside its centred square. The error tests check that failure text and a
 * trace appear as plain text in both languages, with the title and explanation in their set type
 * sizes, weights and colours, and the outline danger icon above the title. Any test can save a
 * picture of its view for viewing by eye.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

#include "app/app/bootstrap_screens.h"
#include "app/l10n/l10n.h"
#include "app/theme/theme_context.h"

namespace kestrune::app {
namespace {

// Saves `view` to $KESTRUNE_SCREENSHOT_DIR/<name>.png when that folder is given (to look at by
// eye).
void keepScreenshot(QWidget& view, const QString& name) {
  const QString dir = qEnvironmentVariable("KESTRUNE_SCREENSHOT_DIR");
  // Without the variable, nothing is written, so normal runs leave no files.
  if (dir.isEmpty()) return;
  // mkpath creates any missing parent folders; it is harmless when the folder already exists.
  QDir().mkpath(dir);
  EXPECT_TRUE(view.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
}

TEST(BootstrapViews, TheLoadingViewDrawsItsIndicatorInTheCentre) {
  BootstrapLoadingScreen view;
  applyThemeContext(&view, KestrunePalette::light(), true);
  view.resize(1180, 760);
  view.show();
  // Geometry and grabbed pixels are only meaningful after the window has been exposed.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  EXPECT_EQ(view.indicatorRect().size(), QSize(28, 28));
  // Centred in the 1180×760 view, the 28×28 indicator sits about its centre point (590, 380).
  EXPECT_EQ(view.indicatorRect().center(), view.rect().center());
  const QImage image = view.grab().toImage();
  // Some pixel of the arc carries the accent's blue; the corners stay page-coloured.
  bool arcDrawn = false;
  const QRect box = view.indicatorRect();
  for (int y = box.top(); y <= box.bottom() && !arcDrawn; ++y) {
    for (int x = box.left(); x <= box.right() && !arcDrawn; ++x) {
      const QColor c = image.pixelColor(x, y);
      // Blue more than 60 above red marks the accent arc; the page background never passes this
      // test.
      arcDrawn = c.blue() > c.red() + 60;
    }
  }
  EXPECT_TRUE(arcDrawn);
  // Pixel (2, 2) lies far outside the indicator, so it must keep the window background.
  EXPECT_EQ(image.pixelColor(2, 2), KestrunePalette::light().windowBackground);
  keepScreenshot(view, QStringLiteral("bootstrap_loading"));
}

TEST(BootstrapViews, TheErrorViewShowsOutsideTextPlainlyInBothLanguages) {
  // The failure's text in each language; the box shows the view's one.
  const TextInBothLanguages error{
      QStringLiteral("<img src=/etc/passwd> could not open /home/user/<b>settings</b>"),
      QStringLiteral("<img src=/etc/passwd> /home/user/<b>settings</b> nicht zu öffnen")};
  const QString trace = QStringLiteral(
      "#0 kestrune::app::SettingsServiceImpl::initialize() (App+0x1c4)\n"
      "#1 kestrune::app::di::ComponentRegistry::initializeComponents(bool) (App+0x88)");
  // The same failure is shown once per language; the locale selects which text of the pair the box
  // shows.
  for (const auto& [localization, name] :
       {std::pair{AppLocalization::english, "en"}, std::pair{AppLocalization::german, "de"}}) {
    BootstrapErrorScreen view(error, trace);
    applyThemeContext(&view, KestrunePalette::light(), true);
    view.setLocale(localeFor(localization));
    view.resize(1180, 760);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Plain text makes markup in the failure text, such as the img and b tags, appear as literal
    // characters and not be rendered.
    for (QLabel* label : view.findChildren<QLabel*>())
      EXPECT_EQ(label->textFormat(), Qt::PlainText);
    auto* box = view.findChild<QPlainTextEdit*>();
    ASSERT_NE(box, nullptr);
    // The box holds the localized error, a blank line, then the trace.
    EXPECT_EQ(box->toPlainText(), error.in(localization) + QStringLiteral("\n\n") + trace);
    // The box stays within the content cap even in the 1180 px wide window.
    EXPECT_LE(box->width(), BootstrapErrorScreen::kMaxContentWidth);
    keepScreenshot(view, QStringLiteral("bootstrap_error_") + QString::fromLatin1(name));
  }
}

TEST(BootstrapViews, TheErrorViewsTypeAndColours) {
  const KestrunePalette& p = KestrunePalette::light();
  // Without a trace, only the failure text remains; the test looks only at the labels and the
  // icon.
  BootstrapErrorScreen view({QStringLiteral("settings failed"), QStringLiteral("settings failed")},
                            std::nullopt);
  applyThemeContext(&view, p, true);
  view.setLocale(localeFor(AppLocalization::english));
  view.resize(1180, 760);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  QLabel* title = nullptr;
  QLabel* explanation = nullptr;
  for (QLabel* label : view.findChildren<QLabel*>()) {
    // The labels are found by matching the view's own title and explanation strings, not by object
    // name.
    if (label->text() == view.titleText()) title = label;
    if (label->text() == view.explanationText()) explanation = label;
  }
  ASSERT_NE(title, nullptr);
  ASSERT_NE(explanation, nullptr);
  const struct {
    const char* name;
    QLabel* label;
    int pixels;
    QFont::Weight weight;
  } styles[] = {{"title: title large", title, 17, QFont::Bold},
                {"explanation: body medium", explanation, 13, QFont::Medium}};
  for (const auto& s : styles) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.label->font().pixelSize(), s.pixels);
    EXPECT_EQ(s.label->font().weight(), s.weight);
    EXPECT_EQ(s.label->palette().color(QPalette::WindowText), p.textPrimary);
  }

  const QImage image = view.grab().toImage();
  // The icon above the title, in the danger red.
  const QRect titleRect(title->mapTo(&view, QPoint()), title->size());
  bool red = false;
  // Scans a band 36 px tall that ends 16 px above the title, 37 px wide about the title's centre
  // line, which is where the icon is expected to be.
  for (int y = titleRect.top() - 16 - 36; y < titleRect.top() - 16 && !red; ++y) {
    for (int x = titleRect.center().x() - 18; x <= titleRect.center().x() + 18 && !red; ++x) {
      const QColor c = image.pixelColor(x, y);
      // A tolerance of 3 per channel allows for anti-aliasing and colour rounding.
      red = std::abs(c.red() - p.dangerRed.red()) <= 3 &&
            std::abs(c.green() - p.dangerRed.green()) <= 3 &&
            std::abs(c.blue() - p.dangerRed.blue()) <= 3;
    }
  }
  EXPECT_TRUE(red);
  // The icon is the outline glyph: a red ring around an exclamation mark on the page's colour, not
  // a filled disc. Points on the glyph's 24-unit grid, drawn at 36.
  QWidget* icon = view.findChild<QWidget*>(QStringLiteral("bootstrapErrorIcon"));
  ASSERT_NE(icon, nullptr);
  const QImage glyph = icon->grab().toImage();
  const auto at = [&](double x, double y) {
    // Grid units become device pixels: 36/24 = 1.5 per unit times the pixel ratio, so grid point
    // (12, 3) at ratio 2 is pixel (36, 9).
    const double scale = 36.0 / 24.0 * glyph.devicePixelRatio();
    return glyph.pixelColor(static_cast<int>(x * scale), static_cast<int>(y * scale));
  };
  const auto redness = [&](const QColor& c) {
    return std::abs(c.red() - p.dangerRed.red()) + std::abs(c.green() - p.dangerRed.green()) +
           std::abs(c.blue() - p.dangerRed.blue());
  };
  // Reads the page colour 30 px to the left of the icon's centre (18, 18 in its 36 px box), which
  // is outside the glyph.
  const QColor page = image.pixelColor(icon->mapTo(&view, QPoint(18, 18)) + QPoint(-30, 0));
  const struct {
    const char* label;
    double x, y;
    bool ink;
  } points[] = {
      {"the ring, left", 3, 12, true},         {"the ring, top", 12, 3, true},
      {"inside the ring, left", 7, 12, false}, {"inside the ring, right", 17, 12, false},
      {"inside the ring, low", 8, 17, false},  {"the mark", 12, 10, true},
  };
  for (const auto& point : points) {
    SCOPED_TRACE(point.label);
    const QColor c = at(point.x, point.y);
    if (point.ink) {
      // Ink counts as danger red when the three channel differences add up to no more than 60.
      EXPECT_LE(redness(c), 60) << c.name().toStdString();
    } else {
      // A point off the glyph is either transparent in the icon's own grab or matches the page
      // behind it.
      EXPECT_TRUE(c.alpha() == 0 || c.rgb() == page.rgb()) << c.name().toStdString();
    }
  }
  // The error box's face is the highest surface container.
  auto* detail = view.findChild<QPlainTextEdit*>();
  ASSERT_NE(detail, nullptr);
  const QWidget* box = detail->parentWidget();
  // A point 4 px in from the box's bottom-left corner falls on the frame around the text edit, not
  // on its text.
  const QPoint inside = box->mapTo(&view, QPoint(4, box->height() - 4));
  EXPECT_EQ(image.pixelColor(inside).rgb(), p.raisedSurface.rgb());
}

}  // namespace
}  // namespace kestrune::app
