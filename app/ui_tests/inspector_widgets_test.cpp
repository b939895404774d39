/*
 * Tests the inspector's widgets one at a time. DetailList reuses its row widgets and keeps widgets
 * only near the viewport; long values wrap; DetailRow shows plain, selectable text and an Unknown
 * placeholder; DetailValueText copies the whole value although it lays out only a bounded prefix;
 * StateBanner picks its icon; and InspectorDivider handles drag, double click and hover over a
 * real settings file. rows() and rowAt() build and read list content. inkOf() renders a row into
 * an image and reports which text lines hold dark pixels, so wrapping is judged by what is drawn.
 * The divider fixture sends synthetic mouse events straight to the widget and reads the stored
 * inspectorWidth back from the settings service.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <functional>
#include <set>

#include "app/l10n/l10n.h"
#include "app/screens/process_explorer_screen/inspector/detail_list.h"
#include "app/screens/process_explorer_screen/inspector/inspector_divider.h"
#include "app/screens/process_explorer_screen/inspector/state_banner.h"
#include "app/tests/process_service_test_support.h"
#include "app/tests/test_support.h"
#include "app/theme/theme_context.h"
#include "app/utils/bounded_text.h"
#include "inspector_test_support.h"

namespace kestrune::app {
namespace {

// Labels are the indices and values are the prefix plus the index: rows(3, "w") gives labels "0",
// "1", "2" with values "w0", "w1", "w2". Two calls with the same arguments give equal content.
DetailItems rows(int count, const QString& prefix = QStringLiteral("v")) {
  DetailItems items;
  for (int i = 0; i < count; ++i)
    items.push_back(DetailRowItem{QString::number(i), prefix + QString::number(i)});
  return items;
}

// Returns null when the list holds no widget at that index, or when the widget there is not a
// DetailRow, such as a banner.
DetailRow* rowAt(const DetailList& list, std::size_t index) {
  return qobject_cast<DetailRow*>(list.itemWidget(index));
}

TEST(DetailList, UpdatesItsWidgetsInPlace) {
  DetailList list;
  list.resize(300, 200);
  list.setItems(rows(50));
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  // The scroll range appears only after layout; before that, setValue(120) would be clamped to 0.
  ASSERT_TRUE(testing::waitUntil([&] { return list.verticalScrollBar()->maximum() > 0; }));
  list.verticalScrollBar()->setValue(120);
  DetailRow* third = rowAt(list, 2);
  ASSERT_NE(third, nullptr);
  // The selection and the scroll offset would be lost by a rebuild, so they show whether the
  // widgets were reused.
  third->valueView()->setSelection(0, 2);
  ASSERT_TRUE(third->valueView()->hasSelectedText());
  const std::size_t widgets = list.rowWidgetCount();

  // The same content in a new list: nothing is rebuilt, the selection and the scroll stay.
  list.setItems(rows(50));
  // Lets queued layout work run before the reuse checks.
  QApplication::processEvents();
  EXPECT_EQ(rowAt(list, 2), third);
  EXPECT_TRUE(third->valueView()->hasSelectedText());
  EXPECT_EQ(list.verticalScrollBar()->value(), 120);
  EXPECT_EQ(list.rowWidgetCount(), widgets);

  // Fewer rows leave nothing behind the end; new texts land in the same widgets.
  list.setItems(rows(10, QStringLiteral("w")));
  // Ten rows fill indices 0 to 9, so index 10 must hold no widget.
  EXPECT_EQ(list.itemWidget(10), nullptr);
  EXPECT_EQ(rowAt(list, 2), third);
  EXPECT_EQ(third->valueText(), QStringLiteral("w2"));

  // Thousands of rows: widgets only near the viewport, reused while scrolling.
  list.setItems(rows(3000));
  QApplication::processEvents();
  const std::size_t many = list.rowWidgetCount();
  // With 3000 items there are fewer than 60 widgets, so widgets exist only near the viewport.
  EXPECT_LT(many, 60u);
  // At the bottom, row 2999 gets a widget with its own text and row 2 loses its widget. The count
  // grows by at most 5, so widgets are reused rather than added.
  list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum());
  QApplication::processEvents();
  ASSERT_NE(rowAt(list, 2999), nullptr);
  EXPECT_EQ(rowAt(list, 2999)->valueText(), QStringLiteral("v2999"));
  EXPECT_EQ(rowAt(list, 2), nullptr);
  EXPECT_LE(list.rowWidgetCount(), many + 5);
  list.verticalScrollBar()->setValue(0);

  // Another kind at a position replaces that one widget.
  DetailItems mixed = rows(3);
  // Only position 1 changes kind. Its markup-like message is expected back unchanged.
  mixed[1] = bannerItem(InspectorAvailability::requiresPermission, QStringLiteral("<b>no</b>"));
  list.setItems(mixed);
  auto* banner = qobject_cast<StateBanner*>(list.itemWidget(1));
  ASSERT_NE(banner, nullptr);
  EXPECT_EQ(banner->message(), QStringLiteral("<b>no</b>"));
  // The row after the banner is laid out below it, not at its old height.
  EXPECT_GT(list.itemWidget(2)->geometry().top(), banner->geometry().bottom())
      << "rows follow the banner";
}

TEST(DetailList, LongValuesWrapIntoTallerRows) {
  DetailList list;
  list.resize(300, 400);
  // A 78-character path, much longer than the value "1" in the short row.
  const QString path = QStringLiteral("/very/long/path/") + QString(20, u'x') +
                       QStringLiteral("/") + QString(20, u'y') + QStringLiteral("/") +
                       QString(20, u'z');
  list.setItems({DetailRowItem{QStringLiteral("short"), QStringLiteral("1")},
                 DetailRowItem{QStringLiteral("path"), path}});
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  QApplication::processEvents();
  DetailRow* shortRow = rowAt(list, 0);
  DetailRow* longRow = rowAt(list, 1);
  ASSERT_TRUE(shortRow && longRow);
  EXPECT_GT(longRow->height(), shortRow->height());
  // The row is at least as tall as the height it reports for its own width, so its last line is
  // not clipped.
  EXPECT_GE(longRow->height(), longRow->heightForWidth(longRow->width())) << "nothing is cut off";
  EXPECT_EQ(longRow->valueText(), path) << "wrapping does not change the copied text";
}

TEST(DetailList, RowValuesArePlainSelectableTextAndEmptyReadsUnknown) {
  QWidget root;
  root.setLocale(localeFor(AppLocalization::german));
  DetailRow row(&root);
  // A value that looks like HTML must stay literal text, both when read and when selected.
  row.setContent(QStringLiteral("Befehlszeile"), QStringLiteral("<img src=/etc/passwd>"));
  EXPECT_EQ(row.valueText(), QStringLiteral("<img src=/etc/passwd>"));
  // Selectable with the keyboard: Ctrl+A selects the literal text.
  QTest::keyClick(row.valueView(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(row.valueView()->selectedText(), QStringLiteral("<img src=/etc/passwd>"));
  // An empty value reads as Unknown in the root's language, German here.
  row.setContent(QStringLiteral("x"), QString());
  EXPECT_EQ(row.valueText(), QStringLiteral("Unbekannt"));
  // A new locale on the root changes the placeholder without another setContent() call.
  root.setLocale(localeFor(AppLocalization::english));
  EXPECT_EQ(row.valueText(), QStringLiteral("Unknown"));
  // Only an empty value counts as unknown; whitespace is kept as it is.
  row.setContent(QStringLiteral("x"), QStringLiteral("  "));
  EXPECT_EQ(row.valueText(), QStringLiteral("  ")) << "blanks stay";
}

// The lines of `widget` that hold ink (pixels much darker than the white it is drawn on), as
// line indices for lines `lineHeight` high; and whether any ink touches its right edge.
struct Ink {
  // Indices of text lines, counted from the top, that hold at least one dark pixel.
  std::set<int> lines;
  bool touchesRightEdge = false;
};

// The image is filled white before rendering, so anything not drawn reads as white and only
// painted text counts as ink. For example, with lineHeight 18 and top 10, a dark pixel at y=46
// lands in line (46-10)/18 = 2.
Ink inkOf(QWidget& widget, double lineHeight, int top) {
  QImage image(widget.size(), QImage::Format_ARGB32);
  image.fill(Qt::white);
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  Ink ink;
  for (int y = top; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      // Pixels with gray above 160 are skipped, which leaves out the background and faint
      // antialiasing.
      if (qGray(image.pixel(x, y)) > 160) continue;
      ink.lines.insert(static_cast<int>((y - top) / lineHeight));
      // Ink in the last column means the text reaches the right edge, which a wrapped token must
      // not do.
      if (x == image.width() - 1) ink.touchesRightEdge = true;
    }
  }
  return ink;
}

// A value with no break point is wider than the pane: it wraps inside the token, every glyph up
// to its end is drawn inside the row, and the row is as tall as its lines.
TEST(DetailList, ValuesWithoutBreakPointsWrapInsideTheRowAndShowTheirEnd) {
  const struct {
    const char* label;
    QString value;
  } cases[] = {
      {"option with a payload",
       QStringLiteral("--payload=") + QString(227, u'Q') + QStringLiteral("END")},
      {"path of one long name", QStringLiteral("/") + QString(236, u'Q') + QStringLiteral("END")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Both values are 240 characters: 10 + 227 + 3 and 1 + 236 + 3.
    ASSERT_EQ(c.value.size(), 240);
    QWidget root;
    // A light theme context is applied, since inkOf counts only dark pixels against white.
    applyThemeContext(&root, KestrunePalette::light(), false);
    auto* list = new DetailList(&root);
    list->resize(360, 600);
    list->setItems({DetailRowItem{QStringLiteral("Command line"), c.value},
                    DetailRowItem{QStringLiteral("after"), QStringLiteral("1")}});
    root.resize(360, 600);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    QApplication::processEvents();
    DetailRow* row = rowAt(*list, 0);
    ASSERT_NE(row, nullptr);
    const QFontMetricsF metrics(DetailRow::valueFont());
    // Derives the line count from the value view's width and the advance of 'Q'. For example, 300
    // px over an 8 px advance gives 37 glyphs per line, so 240 glyphs need ceil(240/37) = 7 lines.
    const double glyphsPerLine =
        std::floor(row->valueView()->width() / metrics.horizontalAdvance(u'Q'));
    const int linesNeeded =
        static_cast<int>(std::ceil(static_cast<double>(c.value.size()) / glyphsPerLine));
    // At least four lines are required, so the case really forces wrapping inside the token.
    ASSERT_GE(linesNeeded, 4);
    // The row is drawn at the height the list measured for it.
    const Ink ink = inkOf(*row, metrics.height(), row->valueView()->y());
    EXPECT_FALSE(ink.touchesRightEdge) << "the token runs past the right edge";
    // At least as many inked lines as needed means every glyph was drawn somewhere.
    EXPECT_GE(static_cast<int>(ink.lines.size()), linesNeeded) << "not every glyph has a place";
    // A set of line indices without gaps has a size equal to its largest index plus one. For
    // example, {0,1,3} has size 3, but its largest index plus one is 4.
    EXPECT_EQ(static_cast<int>(ink.lines.size()), *ink.lines.rbegin() + 1) << "a line is empty";
    EXPECT_LE(row->geometry().bottom(), rowAt(*list, 1)->geometry().top())
        << "the next row starts below the last line";
    // Copying is unchanged by wrapping.
    row->valueView()->selectAll();
    // Selecting all copies the original 240 characters, with no breaks inserted by wrapping.
    EXPECT_EQ(row->valueView()->selectedText(), c.value);
  }
}

// Copy gives the selected part of the whole value, even where only a bounded prefix is shown,
// through the keyboard and through the right-click menu; the menu copies the whole value when
// nothing is selected.
TEST(DetailValueText, CopyKeepsTheWholeValue) {
  QWidget root;
  root.setLocale(localeFor(AppLocalization::english));
  DetailRow row(&root);
  // The value runs 900 characters past the shown bound and ends in a 4-character tail, so the tail
  // is never laid out.
  const QString value = QString(kShownValueClusters + 900, u'v') + QStringLiteral("TAIL");
  row.setContent(QStringLiteral("Command line"), value);
  DetailValueText& text = *row.valueView();
  ASSERT_EQ(text.text(), QString(kShownValueClusters, u'v') + QStringLiteral("\u2026"))
      << "only a bounded prefix is laid out";

  // Opens the right-click menu, hands `use` its item `title` (or null), and closes it.
  const auto withMenuItem = [&](const QString& title, const std::function<void(QAction*)>& use) {
    // The event is delivered synchronously, and the menu it opens is found as a child of the value
    // view.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), text.mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(&text, &event);
    QMenu* menu = text.findChild<QMenu*>();
    QAction* found = nullptr;
    if (menu != nullptr) {
      for (QAction* action : menu->actions()) {
        // When titles repeat, the last matching action is used; when none matches, found stays
        // null.
        if (action->text() == title) found = action;
      }
    }
    use(found);
    // Deleting the menu stops the next findChild() call from returning this stale menu.
    delete menu;
  };
  const auto keys = [&](Qt::Key key) { QTest::keyClick(&text, key, Qt::ControlModifier); };
  const auto menuItem = [&](const char* title) {
    withMenuItem(QString::fromLatin1(title), [&](QAction* action) {
      // An ASSERT inside the lambda only leaves the lambda, but the failure is still recorded
      // under the case's trace.
      ASSERT_NE(action, nullptr) << title;
      ASSERT_TRUE(action->isEnabled()) << title;
      action->trigger();
    });
  };

  const struct {
    const char* label;
    std::function<void()> select;
    std::function<void()> copy;
    QString expected;
  } cases[] = {
      {"select all and copy by keyboard", [&] { keys(Qt::Key_A); }, [&] { keys(Qt::Key_C); },
       value},
      {"select all and copy from the menu", [&] { menuItem("Select All"); },
       [&] { menuItem("Copy"); }, value},
      {"part of the shown text", [&] { text.setSelection(2, 3); }, [&] { keys(Qt::Key_C); },
       QStringLiteral("vvv")},
      {"through the ellipsis", [&] { text.setSelection(4000, 97); }, [&] { keys(Qt::Key_C); },
       value.mid(4000)},
      {"the ellipsis alone", [&] { text.setSelection(kShownValueClusters, 1); },
       [&] { menuItem("Copy"); }, value.mid(kShownValueClusters)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The clipboard is primed with "before", so a copy that did nothing can be detected.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // Each case starts with nothing selected.
    text.setSelection(0, 0);
    c.select();
    c.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), c.expected);
  }

  // Nothing selected: the menu's Copy takes the whole value; Ctrl+C leaves the clipboard alone.
  text.setSelection(0, 0);
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  menuItem("Copy");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), value);
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  // With nothing selected, Ctrl+C leaves the clipboard as it was.
  keys(Qt::Key_C);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
  // An empty value: the menu copies what stands in its place.
  row.setContent(QStringLiteral("Command line"), QString());
  menuItem("Copy");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), text.text());
  EXPECT_EQ(text.text(), QStringLiteral("Unknown"));
}

TEST(StateBanner, IconFollowsTheAvailability) {
  const std::pair<InspectorAvailability, const char*> cases[] = {
      {InspectorAvailability::available, "outlined/check_circle"},
      {InspectorAvailability::requiresPermission, "outlined/privacy_tip"},
      {InspectorAvailability::unsupportedPlatform, "outlined/desktop_access_disabled"},
      {InspectorAvailability::reserved, "outlined/construction"},
      {InspectorAvailability::unavailable, "outlined/info"},
  };
  for (const auto& [availability, icon] : cases) {
    EXPECT_EQ(stateBannerIconName(availability), QString::fromLatin1(icon));
  }
  // The message contains markup, and the banner's label must show it as plain text.
  StateBanner banner({InspectorAvailability::unavailable, QStringLiteral("<i>x</i>")});
  EXPECT_EQ(banner.findChild<QLabel*>()->textFormat(), Qt::PlainText);
}

// The divider over a real settings service in a temporary preference file.
class InspectorDividerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // If the temporary directory could not be made, the test stops here instead of writing
    // elsewhere.
    ASSERT_TRUE(directory.isValid());
    settings = testing::settingsServiceAt(directory.filePath(QStringLiteral("settings.ini")));
    divider = std::make_unique<InspectorDivider>(*settings);
    divider->resize(InspectorDivider::kWidth, 400);
  }

  // Reads inspectorWidth from the settings value most recently published.
  double width() const { return settings->settings().value()->inspectorWidth; }

  // The local position is fixed, so only the global x moves the drag. The causing button is always
  // the left button, and buttons sets what is held: releases and unpressed moves pass NoButton.
  void send(QEvent::Type type, double globalX, Qt::MouseButtons buttons = Qt::LeftButton) {
    const QPointF local(3, 100);
    QMouseEvent event(type, local, local, QPointF(globalX, 300), Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(divider.get(), &event);
  }

  QTemporaryDir directory;
  std::shared_ptr<SettingsServiceImpl> settings;
  std::unique_ptr<InspectorDivider> divider;
};

TEST_F(InspectorDividerTest, DragStopsAtTheLimitsAndContinuesFromThem) {
  ASSERT_EQ(width(), 360);
  // The width starts at the default 360; moving the pointer left by 10 from the press widens it to
  // 370.
  send(QEvent::MouseButtonPress, 1000);
  EXPECT_TRUE(divider->isDragging());
  send(QEvent::MouseMove, 990);
  EXPECT_EQ(width(), 370) << "moving left widens";
  send(QEvent::MouseMove, 500);
  // Without a limit the width would be 360 + (1000 - 500) = 860; it stops at 720.
  EXPECT_EQ(width(), 720);
  send(QEvent::MouseMove, 510);
  // Moving back by 10 gives 710, counted from the limit rather than from the unclamped 860.
  EXPECT_EQ(width(), 710) << "the way back starts at the limit";
  send(QEvent::MouseMove, 1600);
  // From 710, moving right by 1090 would go below the minimum, so the width stops at 240; moving 5
  // back left gives 245.
  EXPECT_EQ(width(), 240);
  send(QEvent::MouseMove, 1595);
  EXPECT_EQ(width(), 245);
  send(QEvent::MouseButtonRelease, 1595, Qt::NoButton);
  EXPECT_FALSE(divider->isDragging());
  send(QEvent::MouseMove, 1000, Qt::NoButton);
  // After the release, a move with no button held leaves the width at 245.
  EXPECT_EQ(width(), 245) << "no drag without a press";
}

TEST_F(InspectorDividerTest, DoubleClickAsksForTheDefaultWidthEveryTime) {
  int published = 0;
  // Counts every settings value published while the subscription lives.
  Subscription counting = settings->settings().listen([&](const AppSettingsPtr&) { ++published; });
  // The double click at the default width still publishes once.
  send(QEvent::MouseButtonDblClick, 100);
  EXPECT_EQ(width(), 360);
  EXPECT_EQ(published, 1) << "sent although the width is already 360";
  send(QEvent::MouseButtonPress, 100);
  // Dragging from 100 to 0 widens to 460; the double click that follows sets 360 again.
  send(QEvent::MouseMove, 0);
  send(QEvent::MouseButtonRelease, 0, Qt::NoButton);
  send(QEvent::MouseButtonDblClick, 0);
  EXPECT_EQ(width(), 360);
}

TEST_F(InspectorDividerTest, HoverAndDragEmphasiseTheStrip) {
  // The strip shows a horizontal split cursor and is 6 pixels wide.
  EXPECT_EQ(divider->cursor().shape(), Qt::SplitHCursor);
  EXPECT_EQ(divider->width(), 6);
  QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
  QApplication::sendEvent(divider.get(), &enter);
  EXPECT_TRUE(divider->isHovered());
  // On enter, emphasis rises to exactly 1.0; after leave, it falls back to exactly 0.0. Both are
  // polled, because emphasis changes over time.
  ASSERT_TRUE(testing::waitUntil([&] { return divider->emphasis() == 1.0; })) << "120 ms";
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(divider.get(), &leave);
  EXPECT_FALSE(divider->isHovered());
  ASSERT_TRUE(testing::waitUntil([&] { return divider->emphasis() == 0.0; }));
}

}  // namespace
}  // namespace kestrune::app
