/*
 * Tests the inspector pane over a process service whose polls the fixture scripts and a real
 * settings file. The cases cover the empty state in both languages, a chosen tab that survives a
 * new selection and a hide and show, privacy mode's pid-based title, and the bootstrap banner
 * shown while a snapshot carries an error. Each test first hands the service a snapshot with
 * start(), then builds the pane through open(), which sets the language and size and settles
 * before returning. poll() feeds a later snapshot into a running pane.
 */
#include <gtest/gtest.h>

#include <QStackedWidget>
#include <QTest>

#include "app/components/ks_tab_bar.h"
#include "app/screens/process_explorer_screen/inspector/detail_list.h"
#include "app/screens/process_explorer_screen/inspector/detail_tabs.h"
#include "app/screens/process_explorer_screen/inspector/inspector.h"
#include "app/screens/process_explorer_screen/inspector/overview_tab.h"
#include "app/screens/process_explorer_screen/inspector/state_banner.h"
#include "app/tests/process_service_fixture.h"
#include "inspector_test_support.h"

namespace kestrune::app {
namespace {

using testing::idOf;
using testing::makeSnapshot;
using testing::rec;

// The pane over a process service whose polls the test scripts, and a real settings file.
class InspectorPaneTest : public testing::ProcessServiceFixture {
 protected:
  // The pane is destroyed first, so it never outlives the service and settings that open() passed
  // to its constructor.
  void TearDown() override {
    inspector.reset();
    ProcessServiceFixture::TearDown();
  }

  // Replaces any earlier pane, so a loop can open one fresh pane per case. The fixed 360 by 700
  // size gives the layout checks a stable width, and the settle() call lets the caller read the
  // pane in its settled state.
  Inspector& open(AppLocalization language = AppLocalization::english) {
    inspector = std::make_unique<Inspector>(*service, *settings);
    testing::setLanguage(*inspector, language);
    inspector->resize(360, 700);
    settle();
    return *inspector;
  }

  // Returns an empty string for any widget that is not a StateTab. A tab showing content instead
  // of a banner then fails the text check rather than dereferencing null.
  QString bannerText(QWidget* tab) const {
    if (auto* stateTab = qobject_cast<StateTab*>(tab)) return stateTab->banner()->message();
    return QString();
  }

  std::unique_ptr<Inspector> inspector;
};

TEST_F(InspectorPaneTest, NothingSelectedInBothLanguages) {
  // An empty process list leaves nothing to select, so every tab shows its placeholder.
  start(makeSnapshot({}));
  struct Case {
    AppLocalization language;
    const char* title;
    const char* subtitle;
  };
  for (const Case& c : {Case{AppLocalization::english, "Inspector", "No process selected"},
                        Case{AppLocalization::german, "Inspektor", "Kein Prozess ausgewählt"}}) {
    SCOPED_TRACE(c.title);
    Inspector& pane = open(c.language);
    EXPECT_EQ(pane.titleText(), QString::fromUtf8(c.title));
    EXPECT_EQ(pane.subtitleText(), QString::fromUtf8(c.subtitle));
    EXPECT_EQ(pane.tabBar()->tabs().size(), 5);
    // The select texts are English in both languages.
    EXPECT_EQ(bannerText(pane.overviewTab()->currentWidget()),
              QStringLiteral("Select a process to inspect it."));
    pane.setCurrentTab(Inspector::details);
    EXPECT_EQ(bannerText(pane.detailsTab()->currentWidget()),
              QStringLiteral("Select a process to inspect it."));
    // The network tab has its own placeholder, which names throughput.
    pane.setCurrentTab(Inspector::network);
    EXPECT_EQ(bannerText(pane.networkTab()->currentWidget()),
              QStringLiteral("Select a process to inspect network throughput."));
    pane.setCurrentTab(Inspector::threads);
    // The threads tab carries its placeholder as the first item of its list rather than as a tab
    // page, so it is read from there.
    auto* banner = qobject_cast<StateBanner*>(pane.threadsTab()->list()->itemWidget(0));
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->message(), QStringLiteral("Select a process to inspect it."));
  }
}

TEST_F(InspectorPaneTest, ChosenTabSurvivesSelectionAndHiding) {
  start(makeSnapshot({rec(1, 0), rec(2, 1)}));
  Inspector& pane = open();
  EXPECT_EQ(pane.currentTab(), Inspector::overview);
  // A real mouse click only reaches a tab button once the pane is shown and exposed.
  pane.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
  // Button 3 is the threads tab, as the next check confirms.
  QTest::mouseClick(pane.tabBar()->tabs()[3], Qt::LeftButton);
  EXPECT_EQ(pane.currentTab(), Inspector::threads);
  service->selectProcess(idOf(2));
  settle();
  // This is an ASSERT, so the hide and show step only runs once the selection has reached the
  // pane. U+2068 and U+2069 are the Unicode first-strong isolate and pop-isolate marks around the
  // platform text.
  ASSERT_EQ(pane.subtitleText(), QStringLiteral("pid 2 · \u2068macos\u2069"));
  pane.hide();
  settle();
  pane.show();
  settle();
  // The pane's own state, the tab bar's highlight and the stacked widget's visible page are
  // checked separately, since each could fall back on its own.
  EXPECT_EQ(pane.currentTab(), Inspector::threads);
  EXPECT_EQ(pane.tabBar()->selectedIndex(), Inspector::threads);
  EXPECT_EQ(pane.findChild<QStackedWidget*>()->currentWidget(),
            static_cast<QWidget*>(pane.threadsTab()));
}

TEST_F(InspectorPaneTest, PrivacyModeNamesTheProcessByItsPid) {
  // Stored before start(), so the settings begin with privacy mode on; the ASSERT below confirms
  // it.
  storeSetting(QString::fromLatin1(settings_keys::privacyMode), true);
  start(makeSnapshot({rec(123, 0, 0, QStringLiteral("secret-name"))}));
  ASSERT_TRUE(settings->settings().value()->privacyMode);
  Inspector& pane = open();
  EXPECT_EQ(pane.titleText(), QStringLiteral("Process 123"));
  EXPECT_EQ(pane.subtitleText(), QStringLiteral("pid 123 · \u2068macos\u2069"));
  // A language change on a live pane rewrites both texts: "Process" becomes "Prozess" and "pid"
  // becomes "PID".
  testing::setLanguage(pane, AppLocalization::german);
  EXPECT_EQ(pane.titleText(), QStringLiteral("Prozess 123"));
  EXPECT_EQ(pane.subtitleText(), QStringLiteral("PID 123 · \u2068macos\u2069"));
  // The test waits for the settings update to finish, then settles, so the pane has seen privacy
  // mode turn off before its title is read.
  testing::await(settings->updatePrivacyMode(false));
  settle();
  EXPECT_EQ(pane.titleText(), QStringLiteral("secret-name"));
}

TEST_F(InspectorPaneTest, BootstrapBannerWhileTheSnapshotCarriesAnError) {
  // The snapshot is copied and the error is set only on the copy, so the error is the only
  // difference from the snapshot polled at the end.
  auto failed = std::make_shared<ProcessSnapshot>(*makeSnapshot({rec(1, 0)}));
  failed->error = QStringLiteral("Could not find kestrune_core dynamic library.");
  start(failed);
  Inspector& pane = open(AppLocalization::german);
  pane.show();
  // The banner must show on every tab, not just the overview.
  for (int tab = 0; tab < Inspector::tabCount; ++tab) {
    pane.setCurrentTab(tab);
    EXPECT_TRUE(pane.bootstrapBanner()->isVisibleTo(&pane)) << "tab " << tab;
  }
  EXPECT_EQ(
      pane.bootstrapBanner()->message(),
      QStringLiteral("Bootstrap mode: \u2068Could not find kestrune_core dynamic library.\u2069"));
  // Between the tab bar and the tab's content, clear of both.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
  // Maps a widget's rectangle into pane coordinates, so rectangles of widgets with different
  // parents can be compared.
  auto inPane = [&pane](const QWidget* widget) {
    return QRect(widget->mapTo(&pane, QPoint()), widget->size());
  };
  auto* content = pane.findChild<OverviewTab*>();
  ASSERT_NE(content, nullptr);
  // The banner may get its height only after layout runs, and a zero-height rectangle would make
  // the position checks meaningless.
  ASSERT_TRUE(testing::waitUntil([&] { return pane.bootstrapBanner()->height() > 0; }));
  const QRect bar = inPane(pane.tabBar());
  const QRect banner = inPane(pane.bootstrapBanner());
  EXPECT_GT(banner.top(), bar.bottom());
  EXPECT_LT(banner.bottom(), inPane(content).top());
  EXPECT_GT(banner.width(), pane.width() / 2);
  EXPECT_EQ(pane.bootstrapBanner()->state().availability, InspectorAvailability::unavailable);
  // A snapshot without an error hides the banner again on the same pane.
  poll(makeSnapshot({rec(1, 0)}));
  EXPECT_FALSE(pane.bootstrapBanner()->isVisibleTo(&pane));
}

}  // namespace
}  // namespace kestrune::app
