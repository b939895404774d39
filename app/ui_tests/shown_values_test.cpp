// Which value lands in which place: records whose every field holds a different value, so that a
// value shown in another field's place fails.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <memory>

#include "app/l10n/l10n.h"
#include "app/screens/process_explorer_screen/inspector/detail_tab_items.h"
#include "app/screens/process_explorer_screen/inspector/detail_tabs.h"
#include "app/screens/process_explorer_screen/inspector/graph_rows.h"
#include "app/screens/process_explorer_screen/inspector/metric_card.h"
#include "app/screens/process_explorer_screen/inspector/overview_tab.h"
#include "app/tests/test_support.h"
#include "explorer_test_support.h"

namespace kestrune::app {
namespace {

// Shorthands for the two languages that every test here checks, so each expectation exists in
// English and in German.
constexpr AppLocalization kEn = AppLocalization::english;
constexpr AppLocalization kDe = AppLocalization::german;

// A record whose fields all differ, each written differently when shown.
std::shared_ptr<ProcessRecord> distinctRecord() {
  // Each field gets a value no other field has, so a value shown in the wrong row cannot match by
  // chance: pid 4101 and ppid 4102, 2048 and 5120 bytes per second, 7 MB and 9 MB in total.
  auto r = std::make_shared<ProcessRecord>();
  r->pid = 4101;
  r->ppid = 4102;
  r->uid = 4103;
  r->user = QStringLiteral("u4104");
  r->name = QStringLiteral("n4105");
  r->status = ProcessStatus::stopped;
  r->threadCount = 4106;
  r->openFileCount = 4107;
  // 3 * 1024 * 1024 bytes is shown as "3.0 MB" in the Virtual Memory row below.
  r->virtualMemoryBytes = 3 * 1024 * 1024;
  r->rssBytes = 5 * 1024 * 1024;
  r->nice = -7;
  r->priority = 31;
  r->cpuUsage = 3.5;
  r->gpuUsage = 12.0;
  r->networkInBytesPerSecond = 2048;
  r->networkOutBytesPerSecond = 5120;
  r->totalNetworkInBytes = 7 * 1024 * 1024;
  r->totalNetworkOutBytes = 9 * 1024 * 1024;
  // Together with the pid, this start time forms the Identity row "4101@1700000004101".
  r->startTimeUnixMs = 1700000004101;
  r->executablePath = QStringLiteral("/opt/e4108");
  r->commandLine = QStringLiteral("/opt/e4108 --c4109");
  return r;
}

// "label = value" of every row, in order.
QStringList rowsOf(const DetailItems& items) {
  // Only the labelled rows are collected. Items of any other alternative make std::get_if return
  // null and are skipped, so the lists below name rows alone, in the order they are shown.
  QStringList rows;
  for (const DetailItem& item : items) {
    if (const auto* row = std::get_if<DetailRowItem>(&item))
      rows << row->label + QStringLiteral(" = ") + row->value;
  }
  return rows;
}

// Builds a QStringList from UTF-8 literals, so that expectations can hold "ä", "ü" and the Unicode
// isolate marks U+2068 and U+2069.
QStringList utf8(std::initializer_list<const char*> texts) {
  QStringList list;
  for (const char* text : texts) list << QString::fromUtf8(text);
  return list;
}

TEST(ShownValues, EveryDetailsRowHoldsItsOwnField) {
  ProcessInspectorView view;
  view.record = distinctRecord();
  // The view's identity is taken from the record itself, so the view and its record refer to one
  // process.
  view.identity = view.record->identity();
  struct Case {
    AppLocalization language;
    QStringList rows;
  };
  const Case cases[] = {
      {kEn, utf8({"Parent PID = 4102", "User ID = \u2068u4104\u2069 (4103)", "Status = stopped",
                  "Threads = 4106", "Open Files = 4107", "Virtual Memory = 3.0 MB", "Nice = -7",
                  "Priority = 31", "GPU = 12%", "Net in = 2.0 KB/s", "Net out = 5.0 KB/s",
                  "Identity = 4101@1700000004101", "Executable = /opt/e4108",
                  "Command line = /opt/e4108 --c4109"})},
      {kDe,
       utf8({"Eltern-PID = 4102", "Benutzer-ID = \u2068u4104\u2069 (4103)", "Status = angehalten",
             "Threads = 4106", "Offene Dateien = 4107", "Virtueller Speicher = 3.0 MB", "Nice = -7",
             "Priorität = 31", "GPU = 12%", "Netz Eingang = 2.0 KB/s", "Netz Ausgang = 5.0 KB/s",
             "Identität = 4101@1700000004101", "Ausführbare Datei = /opt/e4108",
             "Befehlszeile = /opt/e4108 --c4109"})},
  };
  for (const Case& c : cases) {
    // The failure output names the case by its language's number.
    SCOPED_TRACE(static_cast<int>(c.language));
    // Both sides are joined with '|' into one std::string, so a mismatch prints every row at once
    // instead of only a differing list size.
    EXPECT_EQ(rowsOf(detailsTabItems(view, false, c.language)).join(u'|').toStdString(),
              c.rows.join(u'|').toStdString());
  }
}

TEST(ShownValues, NetworkRowsKeepInboundAndOutboundApart) {
  const auto record = distinctRecord();
  // 2048 bytes per second is shown as "2.0 KB/s", and 7 * 1024 * 1024 total bytes as "7.0 MB", so
  // each inbound value differs from its outbound counterpart.
  EXPECT_EQ(rowsOf(networkTabItems(*record, kEn)),
            utf8({"Network In = 2.0 KB/s", "Network Out = 5.0 KB/s", "Total In = 7.0 MB",
                  "Total Out = 9.0 MB"}));
  EXPECT_EQ(rowsOf(networkTabItems(*record, kDe)),
            utf8({"Netzwerk Eingang = 2.0 KB/s", "Netzwerk Ausgang = 5.0 KB/s",
                  "Gesamt Eingang = 7.0 MB", "Gesamt Ausgang = 9.0 MB"}));
}

// A tree row over the record whose subtree sums differ from the record and from each other.
ProcessTreeRow distinctRow(const std::shared_ptr<ProcessRecord>& record) {
  ProcessTreeRow row;
  row.identity = record->identity();
  row.record = record;
  // The subtree sums all differ from the record's own values (45% against 3.5% CPU, 6144 against
  // 2048 bytes per second in), so a scope that shows the wrong source fails.
  row.treeCpuUsage = 45.0;
  row.treeGpuUsage = 22.0;
  row.treeRssBytes = 11 * 1024 * 1024;
  row.treeNetworkInBytesPerSecond = 6144;
  row.treeNetworkOutBytesPerSecond = 8192;
  row.descendantCount = 3;
  row.hasChildren = true;
  return row;
}

// Wraps the record in a shared view, because the tabs' setData takes the view by pointer.
std::shared_ptr<ProcessInspectorView> viewOf(const std::shared_ptr<ProcessRecord>& record) {
  auto view = std::make_shared<ProcessInspectorView>();
  view->record = record;
  view->identity = record->identity();
  return view;
}

TEST(ShownValues, OverviewCardsAndChartShowTheirOwnValuesInEitherScope) {
  const auto record = distinctRecord();
  OverviewTab tab;
  tab.setLocale(localeFor(kEn));
  tab.resize(360, 900);
  tab.show();
  tab.setData(viewOf(record), distinctRow(record));
  // The cards' labels are shown in capitals.
  const auto cards = [&] {
    QStringList shown;
    for (InspectorMetricCard* card : tab.cards())
      shown << card->labelText() + QStringLiteral(" = ") + card->valueText();
    return shown.join(u'|').toStdString();
  };
  const auto utf8Line = [](std::initializer_list<const char*> texts) {
    return utf8(texts).join(u'|').toStdString();
  };
  // With a tree row given, the tab starts in tree scope. The card expectations that follow rely on
  // this, hence ASSERT rather than EXPECT.
  ASSERT_EQ(tab.effectiveScope(), MetricScope::tree);
  // In tree scope the cards show the subtree sums: 11 * 1024 * 1024 becomes "11.0 MB" and 6144
  // becomes "6.0 KB/s".
  EXPECT_EQ(cards(), utf8Line({"CPU = 45%", "RSS = 11.0 MB", "GPU = 22%", "NET IN = 6.0 KB/s"}));
  EXPECT_TRUE(tab.descendantsCard()->isVisibleTo(&tab));
  EXPECT_EQ(tab.descendantsCard()->valueText(), QStringLiteral("3"));
  EXPECT_TRUE(tab.networkGraph()->isVisibleTo(&tab));
  // The legend lists outbound before inbound: 8192 bytes per second is shown as "8.0 KB/s".
  EXPECT_EQ(tab.networkGraph()->legendTexts(),
            utf8({"Network Out 8.0 KB/s", "Network In 6.0 KB/s"}));

  // In process scope the same cards switch to the record's own values.
  tab.setScope(MetricScope::process);
  EXPECT_EQ(cards(), utf8Line({"CPU = 3.5%", "RSS = 5.0 MB", "GPU = 12%", "NET IN = 2.0 KB/s"}));
  EXPECT_FALSE(tab.descendantsCard()->isVisibleTo(&tab)) << "descendants belong to the tree";
  EXPECT_EQ(tab.networkGraph()->legendTexts(),
            utf8({"Network Out 5.0 KB/s", "Network In 2.0 KB/s"}));

  // Changing the language changes the labels but not the values, and the process scope chosen
  // above stays in place.
  tab.setLocale(localeFor(kDe));
  EXPECT_EQ(cards(),
            utf8Line({"CPU = 3.5%", "RSS = 5.0 MB", "GPU = 12%", "NETZ EINGANG = 2.0 KB/s"}));
  EXPECT_EQ(tab.networkGraph()->legendTexts(),
            utf8({"Netzwerk Ausgang 5.0 KB/s", "Netzwerk Eingang 2.0 KB/s"}));

  // Without the row (the process is not in the visible rows) the charts are not shown.
  tab.setData(viewOf(record), std::nullopt);
  // Without a row, the chart is hidden, while the cards keep showing the record's own values.
  EXPECT_FALSE(tab.networkGraph()->isVisibleTo(&tab));
  EXPECT_EQ(cards(),
            utf8Line({"CPU = 3.5%", "RSS = 5.0 MB", "GPU = 12%", "NETZ EINGANG = 2.0 KB/s"}));
}

TEST(ShownValues, TheNetworkTabShowsItsChartOnlyWithTheRow) {
  const auto record = distinctRecord();
  NetworkTab tab;
  tab.setLocale(localeFor(kEn));
  tab.resize(360, 700);
  tab.show();
  tab.setData(viewOf(record), distinctRow(record));
  EXPECT_TRUE(tab.graph()->isVisibleTo(&tab));
  EXPECT_EQ(tab.graph()->labelText(), QStringLiteral("Network"));
  // The chart shows the subtree sums (8192 and 6144 bytes per second), not the record's 5120 and
  // 2048.
  EXPECT_EQ(tab.graph()->legendTexts(), utf8({"Network Out 8.0 KB/s", "Network In 6.0 KB/s"}))
      << "the chart follows the subtree";
  tab.setData(viewOf(record), std::nullopt);
  EXPECT_FALSE(tab.graph()->isVisibleTo(&tab));
}

}  // namespace
}  // namespace kestrune::app
