#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include "app/app/theme_context.h"
#include "app/l10n/l10n.h"
#include "app/screens/process_explorer_screen/inspector/detail_list.h"
#include "app/screens/process_explorer_screen/inspector/inspector_divider.h"
#include "app/screens/process_explorer_screen/inspector/state_banner.h"
#include "app/tests/process_service_test_support.h"
#include "app/tests/test_support.h"
#include "inspector_test_support.h"

namespace kestrune::app {
namespace {

DetailItems rows(int count, const QString& prefix = QStringLiteral("v")) {
  DetailItems items;
  for (int i = 0; i < count; ++i)
    items.push_back(DetailRowItem{QString::number(i), prefix + QString::number(i)});
  return items;
}

DetailRow* rowAt(const DetailList& list, std::size_t index) {
  return qobject_cast<DetailRow*>(list.itemWidget(index));
}

TEST(DetailList, UpdatesItsWidgetsInPlace) {
  DetailList list;
  list.resize(300, 200);
  list.setItems(rows(50));
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  ASSERT_TRUE(testing::waitUntil([&] { return list.verticalScrollBar()->maximum() > 0; }));
  list.verticalScrollBar()->setValue(120);
  DetailRow* third = rowAt(list, 2);
  ASSERT_NE(third, nullptr);
  third->valueLabel()->setSelection(0, 2);
  ASSERT_TRUE(third->valueLabel()->hasSelectedText());
  const std::size_t widgets = list.rowWidgetCount();

  // The same content in a new list: nothing is rebuilt, the selection and the scroll stay.
  list.setItems(rows(50));
  QApplication::processEvents();
  EXPECT_EQ(rowAt(list, 2), third);
  EXPECT_TRUE(third->valueLabel()->hasSelectedText());
  EXPECT_EQ(list.verticalScrollBar()->value(), 120);
  EXPECT_EQ(list.rowWidgetCount(), widgets);

  // Fewer rows leave nothing behind the end; new texts land in the same widgets.
  list.setItems(rows(10, QStringLiteral("w")));
  EXPECT_EQ(list.itemWidget(10), nullptr);
  EXPECT_EQ(rowAt(list, 2), third);
  EXPECT_EQ(third->valueText(), QStringLiteral("w2"));

  // Thousands of rows: widgets only near the viewport, reused while scrolling.
  list.setItems(rows(3000));
  QApplication::processEvents();
  const std::size_t many = list.rowWidgetCount();
  EXPECT_LT(many, 60u);
  list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum());
  QApplication::processEvents();
  ASSERT_NE(rowAt(list, 2999), nullptr);
  EXPECT_EQ(rowAt(list, 2999)->valueText(), QStringLiteral("v2999"));
  EXPECT_EQ(rowAt(list, 2), nullptr);
  EXPECT_LE(list.rowWidgetCount(), many + 5);
  list.verticalScrollBar()->setValue(0);

  // Another kind at a position replaces that one widget.
  DetailItems mixed = rows(3);
  mixed[1] = bannerItem(InspectorAvailability::requiresPermission, QStringLiteral("<b>no</b>"));
  list.setItems(mixed);
  auto* banner = qobject_cast<StateBanner*>(list.itemWidget(1));
  ASSERT_NE(banner, nullptr);
  EXPECT_EQ(banner->message(), QStringLiteral("<b>no</b>"));
  EXPECT_GT(list.itemWidget(2)->geometry().top(), banner->geometry().bottom())
      << "rows follow the banner";
}

TEST(DetailList, LongValuesWrapIntoTallerRows) {
  DetailList list;
  list.resize(300, 400);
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
  EXPECT_GE(longRow->height(), longRow->heightForWidth(longRow->width())) << "nothing is cut off";
  EXPECT_EQ(longRow->valueText(), path) << "wrapping does not change the copied text";
}

TEST(DetailList, RowValuesArePlainSelectableTextAndEmptyReadsUnknown) {
  QWidget root;
  root.setLocale(localeFor(AppLocalization::german));
  DetailRow row(&root);
  row.setContent(QStringLiteral("Befehlszeile"), QStringLiteral("<img src=/etc/passwd>"));
  EXPECT_EQ(row.valueLabel()->textFormat(), Qt::PlainText);
  EXPECT_TRUE(row.valueLabel()->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
  EXPECT_EQ(row.valueText(), QStringLiteral("<img src=/etc/passwd>"));
  row.setContent(QStringLiteral("x"), QString());
  EXPECT_EQ(row.valueText(), QStringLiteral("Unbekannt"));
  root.setLocale(localeFor(AppLocalization::english));
  EXPECT_EQ(row.valueText(), QStringLiteral("Unknown"));
  row.setContent(QStringLiteral("x"), QStringLiteral("  "));
  EXPECT_EQ(row.valueText(), QStringLiteral("  ")) << "blanks stay";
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
  StateBanner banner({InspectorAvailability::unavailable, QStringLiteral("<i>x</i>")});
  EXPECT_EQ(banner.findChild<QLabel*>()->textFormat(), Qt::PlainText);
}

// The divider over a real settings service in a temporary preference file.
class InspectorDividerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(directory.isValid());
    settings = testing::settingsServiceAt(directory.filePath(QStringLiteral("settings.ini")));
    divider = std::make_unique<InspectorDivider>(*settings);
    divider->resize(InspectorDivider::kWidth, 400);
  }

  double width() const { return settings->settings().value()->inspectorWidth; }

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
  send(QEvent::MouseButtonPress, 1000);
  EXPECT_TRUE(divider->isDragging());
  send(QEvent::MouseMove, 990);
  EXPECT_EQ(width(), 370) << "moving left widens";
  send(QEvent::MouseMove, 500);
  EXPECT_EQ(width(), 720);
  send(QEvent::MouseMove, 510);
  EXPECT_EQ(width(), 710) << "the way back starts at the limit";
  send(QEvent::MouseMove, 1600);
  EXPECT_EQ(width(), 240);
  send(QEvent::MouseMove, 1595);
  EXPECT_EQ(width(), 245);
  send(QEvent::MouseButtonRelease, 1595, Qt::NoButton);
  EXPECT_FALSE(divider->isDragging());
  send(QEvent::MouseMove, 1000, Qt::NoButton);
  EXPECT_EQ(width(), 245) << "no drag without a press";
}

TEST_F(InspectorDividerTest, DoubleClickAsksForTheDefaultWidthEveryTime) {
  int published = 0;
  Subscription counting = settings->settings().listen([&](const AppSettingsPtr&) { ++published; });
  send(QEvent::MouseButtonDblClick, 100);
  EXPECT_EQ(width(), 360);
  EXPECT_EQ(published, 1) << "sent although the width is already 360";
  send(QEvent::MouseButtonPress, 100);
  send(QEvent::MouseMove, 0);
  send(QEvent::MouseButtonRelease, 0, Qt::NoButton);
  send(QEvent::MouseButtonDblClick, 0);
  EXPECT_EQ(width(), 360);
}

TEST_F(InspectorDividerTest, HoverAndDragEmphasiseTheStrip) {
  EXPECT_EQ(divider->cursor().shape(), Qt::SplitHCursor);
  EXPECT_EQ(divider->width(), 6);
  QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
  QApplication::sendEvent(divider.get(), &enter);
  EXPECT_TRUE(divider->isHovered());
  ASSERT_TRUE(testing::waitUntil([&] { return divider->emphasis() == 1.0; }, 5000)) << "120 ms";
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(divider.get(), &leave);
  EXPECT_FALSE(divider->isHovered());
  ASSERT_TRUE(testing::waitUntil([&] { return divider->emphasis() == 0.0; }, 5000));
}

}  // namespace
}  // namespace kestrune::app
