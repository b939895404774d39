/*
 * Exercises OverviewTab on hand-built records and tree rows, with no live service. The tests cover
 * the scale labels and bar geometry of all-zero histories, which values the tree and process
 * scopes show on cards and graphs, when the scope goes back to tree, how a value too wide for a
 * narrow card is cut, and what remains when no tree row is given. Fixture shares one record
 * between its row and every view it makes, so a change to the record shows in both on the next
 * setData. inkColumns reads rendered pixels, so the ellipsis check depends on what was drawn and
 * not on text measurement.
 */
#include <gtest/gtest.h>

#include <QStackedWidget>
#include <QTest>
#include <memory>

#include "app/components/ks_segmented_button.h"
#include "app/screens/process_explorer_screen/inspector/chart_geometry.h"
#include "app/screens/process_explorer_screen/inspector/graph_rows.h"
#include "app/screens/process_explorer_screen/inspector/history_charts.h"
#include "app/screens/process_explorer_screen/inspector/metric_card.h"
#include "app/screens/process_explorer_screen/inspector/overview_tab.h"
#include "app/screens/process_explorer_screen/inspector/state_banner.h"
#include "app/tests/test_support.h"
#include "app/theme/theme_context.h"
#include "inspector_test_support.h"

namespace kestrune::app {
namespace {

struct Fixture {
  std::shared_ptr<ProcessRecord> record = std::make_shared<ProcessRecord>();
  ProcessTreeRow row;

  Fixture() {
    record->pid = 123;
    record->name = QStringLiteral("proc");
    row.identity = record->identity();
    row.record = record;
  }

  // Returns a new view on each call, always carrying the shared record.
  ProcessInspectorViewPtr view() const {
    auto v = std::make_shared<ProcessInspectorView>();
    v->record = record;
    v->identity = record->identity();
    return v;
  }
};

// Gives one "label=value" string per card, for example "CPU=50%".
QStringList cardTexts(const OverviewTab& tab) {
  QStringList texts;
  for (const InspectorMetricCard* card : tab.cards())
    texts << card->labelText() + u'=' + card->valueText();
  return texts;
}

TEST(OverviewTab, AllZeroHistoriesDrawNoBarsAndTheSmallestScale) {
  Fixture f;
  // Five zero samples for every tree history.
  const QList<double> zeros(5, 0.0);
  f.row.history(HistoryKind::treeCpu) = f.row.history(HistoryKind::treeGpu) =
      f.row.history(HistoryKind::treeRss) = zeros;
  f.row.history(HistoryKind::treeNetworkIn) = f.row.history(HistoryKind::treeNetworkOut) = zeros;
  OverviewTab tab;
  testing::setLanguage(tab, AppLocalization::english);
  tab.resize(360, 800);
  tab.setData(f.view(), f.row);
  // Each gridline of the smallest scale reads its own value.
  EXPECT_EQ(tab.cpuGraph()->scaleLabels(), (QStringList{"0.10%", "0.07%", "0.03%", "0.0%"}));
  EXPECT_EQ(tab.gpuGraph()->scaleLabels(), (QStringList{"0.10%", "0.07%", "0.03%", "0.0%"}));
  EXPECT_EQ(tab.rssGraph()->scaleLabels(), (QStringList{"0.10 B", "0.07 B", "0.03 B", "0 B"}));
  // Five labels mirrored about a "0" middle, since inbound and outbound share one graph.
  EXPECT_EQ(tab.networkGraph()->scaleLabels(),
            (QStringList{"0.10 B/s", "0.05 B/s", "0", "0.05 B/s", "0.10 B/s"}));
  const MetricHistoryChart* cpu = tab.cpuGraph()->chart();
  EXPECT_DOUBLE_EQ(cpu->scaleMax(), 0.1);
  // Zero samples give no bars, yet the network chart still draws its midline.
  EXPECT_TRUE(historyBarRects(cpu->samples(), cpu->scaleMax(), QSizeF(300, 42)).empty());
  const ThroughputGeometry net =
      throughputBarRects(zeros, zeros, tab.networkGraph()->chart()->scaleMax(), {300, 56});
  EXPECT_TRUE(net.bars.empty());
  EXPECT_FALSE(net.midline.isEmpty());
}

TEST(OverviewTab, ScopesPickTheirValues) {
  Fixture f;
  f.record->cpuUsage = 5;
  f.record->rssBytes = 2048;
  f.record->networkInBytesPerSecond = 100;
  f.record->networkOutBytesPerSecond = 900;
  // 49.99 shows as "50%" but stays below the warning threshold. The later setting of exactly 50
  // turns the warning on, so the threshold is reached at 50 inclusive.
  f.row.treeCpuUsage = 49.99;
  // 1048576 bytes reads "1.0 MB" and 2048 B/s reads "2.0 KB/s", so the units step by 1024. 1.25
  // reads "1.3%".
  f.row.treeRssBytes = 1048576;
  f.row.treeGpuUsage = 1.25;
  f.row.treeNetworkInBytesPerSecond = 2048;
  f.row.treeNetworkOutBytesPerSecond = 4096;
  f.row.descendantCount = 3;
  f.row.history(HistoryKind::treeCpu) = {10, 20};
  f.row.history(HistoryKind::cpu) = {1, 2, 3};
  OverviewTab tab;
  testing::setLanguage(tab, AppLocalization::english);
  tab.setData(f.view(), f.row);
  EXPECT_EQ(tab.scope(), MetricScope::tree);
  EXPECT_EQ(cardTexts(tab), (QStringList{"CPU=50%", "RSS=1.0 MB", "GPU=1.3%", "NET IN=2.0 KB/s"}))
      << "the Net In card shows the inbound rate alone";
  EXPECT_FALSE(tab.cards()[0]->isWarning()) << "49.99 reads 50% but is below the threshold";
  EXPECT_FALSE(tab.scopeSwitch()->isHidden());
  EXPECT_FALSE(tab.descendantsCard()->isHidden());
  EXPECT_EQ(tab.descendantsCard()->valueText(), QStringLiteral("3"));
  EXPECT_EQ(tab.networkGraph()->legendTexts(),
            (QStringList{"Network Out 4.0 KB/s", "Network In 2.0 KB/s"}));
  EXPECT_EQ(tab.cpuGraph()->chart()->samples(), (QList<double>{10, 20}));

  // Choosing "Process" on the switch.
  auto* scopeSwitch = qobject_cast<KsSegmentedButton*>(tab.scopeSwitch());
  ASSERT_NE(scopeSwitch, nullptr);
  ASSERT_EQ(scopeSwitch->segments().size(), 2);
  EXPECT_EQ(scopeSwitch->segments()[0]->label(), QStringLiteral("Tree"));
  EXPECT_TRUE(scopeSwitch->segments()[0]->isSelected());
  tab.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab));
  QTest::mouseClick(scopeSwitch->segments()[1], Qt::LeftButton);
  EXPECT_EQ(tab.scope(), MetricScope::process);
  EXPECT_TRUE(scopeSwitch->segments()[1]->isSelected());
  EXPECT_EQ(cardTexts(tab), (QStringList{"CPU=5.0%", "RSS=2.0 KB", "GPU=0.0%", "NET IN=100 B/s"}));
  EXPECT_TRUE(tab.descendantsCard()->isHidden());
  EXPECT_EQ(tab.cpuGraph()->chart()->samples(), (QList<double>{1, 2, 3}));
  // The process history peaks at 3, but the current CPU value of 5 sets the scale.
  EXPECT_DOUBLE_EQ(tab.cpuGraph()->chart()->scaleMax(), 5)
      << "the current value above every sample";
  tab.setScope(MetricScope::tree);
  EXPECT_FALSE(tab.descendantsCard()->isHidden());

  f.row.treeCpuUsage = 50;
  tab.setData(f.view(), f.row);
  EXPECT_EQ(tab.cards()[0]->valueText(), QStringLiteral("50%"));
  EXPECT_TRUE(tab.cards()[0]->isWarning());
  EXPECT_EQ(tab.cards()[0]->valueColour(), paletteFor(&tab).warningAmber);
}

TEST(OverviewTab, TheScopeStartsAtTreeWheneverTheContentIsShownAgain) {
  Fixture f;
  f.record->cpuUsage = 5;
  f.row.treeCpuUsage = 40;
  f.row.descendantCount = 2;
  // The tab among other pages, as the inspector holds it.
  QStackedWidget pages;
  auto* tab = new OverviewTab;
  auto* other = new QWidget;
  pages.addWidget(tab);
  pages.addWidget(other);
  testing::setLanguage(pages, AppLocalization::english);
  tab->setData(f.view(), f.row);
  pages.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pages));
  auto* scopeSwitch = qobject_cast<KsSegmentedButton*>(tab->scopeSwitch());
  ASSERT_NE(scopeSwitch, nullptr);
  auto showsTree = [&] {
    return tab->scope() == MetricScope::tree && scopeSwitch->segments()[0]->isSelected() &&
           tab->cards()[0]->valueText() == QStringLiteral("40%");
  };

  // New data keeps the choice.
  QTest::mouseClick(scopeSwitch->segments()[1], Qt::LeftButton);
  // New data keeps the process choice.
  tab->setData(f.view(), f.row);
  EXPECT_EQ(tab->scope(), MetricScope::process);
  EXPECT_EQ(tab->cards()[0]->valueText(), QStringLiteral("5.0%"));

  // Another tab and back.
  pages.setCurrentWidget(other);
  pages.setCurrentWidget(tab);
  EXPECT_TRUE(showsTree());

  // The placeholder in between (no process), then a process again.
  tab->setScope(MetricScope::process);
  // With an empty view and no row, the tab switches to its placeholder state page.
  tab->setData(std::make_shared<ProcessInspectorView>(), std::nullopt);
  EXPECT_EQ(tab->currentWidget(), tab->stateTab());
  tab->setData(f.view(), f.row);
  EXPECT_TRUE(showsTree());
}

// The columns of `image` inside `band` holding ink (anything off `background`), left to right,
// each with the height its ink spans.
std::vector<std::pair<int, int>> inkColumns(const QImage& image, const QRect& band,
                                            const QColor& background) {
  // A pixel counts as ink when the summed absolute difference of its RGB channels from the
  // background exceeds 60. A column's height runs from its first to its last ink pixel, so ink at
  // rows 30 and 33 gives 4 even with blank rows between.
  std::vector<std::pair<int, int>> columns;
  for (int x = band.left(); x <= band.right(); ++x) {
    int top = -1;
    int bottom = -1;
    for (int y = band.top(); y <= band.bottom(); ++y) {
      const QColor c = image.pixelColor(x, y);
      const int diff = std::abs(c.red() - background.red()) +
                       std::abs(c.green() - background.green()) +
                       std::abs(c.blue() - background.blue());
      if (diff <= 60) continue;
      if (top < 0) top = y;
      bottom = y;
    }
    if (top >= 0) columns.emplace_back(x, bottom - top + 1);
  }
  return columns;
}

TEST(OverviewTab, CardValuesAreCutWithAnEllipsisAtTheNarrowestInspector) {
  Fixture f;
  f.record->cpuUsage = 5;
  // About 987 GB of RSS and 1e9 B/s are too wide for a card at 240 px, while "5.0%" on card 0
  // fits. Card 2 is not checked.
  f.record->rssBytes = 987'654'321'098;
  f.record->networkInBytesPerSecond = 1'000'000'000;
  OverviewTab tab;
  applyThemeContext(&tab, KestrunePalette::light(), false);
  testing::setLanguage(tab, AppLocalization::english);
  tab.setData(f.view(), std::nullopt);
  tab.resize(240, 700);
  tab.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab));
  const QColor surface = KestrunePalette::light().cardSurface;
  struct Case {
    int card;
    bool cut;
  };
  for (const Case c : {Case{0, false}, Case{1, true}, Case{3, true}}) {
    InspectorMetricCard* card = tab.cards()[static_cast<std::size_t>(c.card)];
    SCOPED_TRACE(card->valueText().toStdString());
    // Waits until layout has given the card a width below 120 px.
    ASSERT_TRUE(testing::waitUntil([&] { return card->width() > 0 && card->width() < 120; }));
    const QImage image = card->grab().toImage();
    // The value's line: the lower half of the card above its bottom padding, inside its border.
    const QRect band(2, image.height() / 2, image.width() - 4, image.height() / 2 - 10);
    const auto columns = inkColumns(image, band, surface);
    ASSERT_FALSE(columns.empty());
    // The last things drawn are the ellipsis's low dots, never the tall stump of a clipped glyph.
    int tallest = 0;
    // Looks at the last four ink columns, or all of them when there are fewer. A cut value ends in
    // dots at most 4 px high, and a whole value ends in a glyph at least 8 px high.
    for (std::size_t i = columns.size() >= 4 ? columns.size() - 4 : 0; i < columns.size(); ++i)
      tallest = std::max(tallest, columns[i].second);
    if (c.cut) {
      EXPECT_LE(tallest, 4);
    } else {
      EXPECT_GE(tallest, 8) << "a value that fits is drawn whole";
    }
    // The rightmost ink stays at least 12 px from the card's right edge.
    EXPECT_LE(columns.back().first, image.width() - 12) << "inside the card's padding";
  }
}

TEST(OverviewTab, WithoutARowOnlyTheCardsOfTheRecord) {
  Fixture f;
  f.record->cpuUsage = 12;
  OverviewTab tab;
  testing::setLanguage(tab, AppLocalization::english);
  tab.setData(f.view(), std::nullopt);
  // Without a row, the tab shows process values while keeping the tree choice it had.
  EXPECT_EQ(tab.effectiveScope(), MetricScope::process);
  EXPECT_EQ(tab.scope(), MetricScope::tree) << "the choice stays for when a row returns";
  EXPECT_EQ(tab.cards()[0]->valueText(), QStringLiteral("12%"));
  EXPECT_TRUE(tab.scopeSwitch()->isHidden());
  EXPECT_TRUE(tab.descendantsCard()->isHidden());
  for (const QWidget* graph :
       {static_cast<QWidget*>(tab.cpuGraph()), static_cast<QWidget*>(tab.rssGraph()),
        static_cast<QWidget*>(tab.gpuGraph()), static_cast<QWidget*>(tab.networkGraph())}) {
    EXPECT_TRUE(graph->isHidden());
  }

  // The empty view switches the tab to its state page.
  tab.setData(ProcessInspectorView::empty(), std::nullopt);
  EXPECT_EQ(tab.currentWidget(), static_cast<QWidget*>(tab.stateTab()));
}

}  // namespace
}  // namespace kestrune::app
