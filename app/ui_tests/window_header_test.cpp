/*
 * Tests the header's inspector toggle and the subtree focus bar. The ChromeLiveTest fixture
 * provides a running header, screen, service and focus bar. The first test checks that the
 * inspector button's state, icon and tooltip change within the click itself, and that the tooltip
 * follows the locale. The second starts a real shell with a child, focuses the shell and then the
 * child, and walks back out with both buttons. The third builds bars directly from hand-made tree
 * views to reach titles a live system cannot produce.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include "app/components/ks_icon_button.h"
#include "chrome_test_support.h"

namespace kestrune::app {
namespace {

using namespace testing;

using WindowHeaderTest = ChromeLiveTest;

TEST_F(WindowHeaderTest, InspectorButtonFlipsAtOnce) {
  KsIconButton* button = header->inspectorButton();
  EXPECT_TRUE(button->isActive());
  EXPECT_EQ(button->currentIcon(), QStringLiteral("outlined/view_sidebar"));
  EXPECT_EQ(button->toolTip(), plainToolTip(QStringLiteral("Hide inspector")));
  QTest::mouseClick(button, Qt::LeftButton);
  // No event loop turn: the button follows before the pane's width animation has begun.
  EXPECT_FALSE(screen->inspectorVisible());
  EXPECT_FALSE(button->isActive());
  EXPECT_EQ(button->currentIcon(), QStringLiteral("filled/view_sidebar"));
  EXPECT_EQ(button->toolTip(), plainToolTip(QStringLiteral("Show inspector")));
  screen->setLocale(localeFor(AppLocalization::german));
  // One event-loop turn lets the locale change reach the tooltip.
  QCoreApplication::processEvents();
  EXPECT_EQ(button->toolTip(), plainToolTip(QStringLiteral("Inspektor anzeigen")));

  QTest::mouseClick(header->updateButton(), Qt::LeftButton);
  // The update button's click must lead to exactly one update check.
  EXPECT_TRUE(waitUntil([&] { return updates.checks == 1; }));
}

TEST_F(WindowHeaderTest, FocusBarLeadsBackOneLevelOrOutOfAnyDepth) {
  QProcess& shell = startChild(QStringLiteral("sh"),
                               {QStringLiteral("-c"), QStringLiteral("sleep 4817.4 & wait")});
  // Filters on the same text that the shell's command line carries.
  service->setFilter(QStringLiteral("4817.4"));
  std::optional<ProcessIdentity> outer;
  std::optional<ProcessIdentity> inner;
  // The shell's child may first be seen between its fork and its exec, under the shell's name.
  QString innerName;
  ASSERT_TRUE(waitUntil([&] {
    // Each poll rescans the whole tree view: the outer row is matched by pid and the inner one by
    // its record's parent pid. Rows without a record are skipped for the inner match.
    for (const ProcessTreeRow& row : service->treeView().value()->rows) {
      if (row.identity.pid == shell.processId()) outer = row.identity;
      if (row.record && row.record->ppid == shell.processId()) {
        inner = row.identity;
        // Kept from the latest poll; the title check further down uses this name instead of a
        // fixed one.
        innerName = row.record->name;
      }
    }
    return outer && inner;
  }));
  // The shell's child outlives the shell when the fixture kills it: end it with the test.
  struct EndsWithTheTest {
    pid_t pid;
    ~EndsWithTheTest() { ::kill(pid, SIGKILL); }
  } innerChild{static_cast<pid_t>(inner->pid)};
  EXPECT_FALSE(focusBar->isVisible());

  service->focusSubtree(*outer);
  ASSERT_TRUE(waitUntil([&] { return focusBar->isVisible(); }));
  EXPECT_FALSE(focusBar->showsBack());
  // The title wraps the root's name between U+2068 and U+2069.
  EXPECT_EQ(focusBar->title(), QStringLiteral("Focused on \u2068sh\u2069"));
  EXPECT_EQ(focusBar->firstButton()->toolTip(),
            plainToolTip(QStringLiteral("Leave subtree focus")));
  // Both focus bar buttons share the same 28×28 size and 17-pixel icon.
  for (KsIconButton* button : {focusBar->firstButton(), focusBar->fullTreeButton()}) {
    EXPECT_EQ(button->size(), QSize(28, 28));
    EXPECT_EQ(button->iconSize(), 17);
  }

  service->focusSubtree(*inner);
  ASSERT_TRUE(waitUntil([&] { return focusBar->showsBack(); }));
  EXPECT_EQ(focusBar->title(),
            QStringLiteral("Focused on \u2068") + innerName + QStringLiteral("\u2069"));
  EXPECT_EQ(focusBar->firstButton()->toolTip(), plainToolTip(QStringLiteral("Back one subtree")));
  // At two levels deep, the first button goes back one level, to the shell, and the back button
  // disappears.
  QTest::mouseClick(focusBar->firstButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil(
      [&] { return service->treeView().value()->focusRoot == outer && !focusBar->showsBack(); }));

  service->focusSubtree(*inner);
  ASSERT_TRUE(waitUntil([&] { return focusBar->showsBack(); }));
  // From the inner level, the full-tree button clears the focus root and hides the bar in one
  // step.
  QTest::mouseClick(focusBar->fullTreeButton(), Qt::LeftButton);
  EXPECT_TRUE(
      waitUntil([&] { return !service->treeView().value()->focusRoot && !focusBar->isVisible(); }));
}

// States a live system cannot hold: a focus root without a record, privacy names.
TEST(SubtreeFocusBarTest, NamesTheRootOrSubtree) {
  // In privacy mode, the title shows "Process" with the root's pid, 123, instead of its name. An
  // HTML-like name is kept as literal text. A name that opens U+202E gets a U+202C before the
  // isolate closes.
  const struct {
    std::optional<QString> name;
    bool privacy;
    bool english;
    const char* title;
  } cases[] = {
      {QStringLiteral("postgres"), false, true, "Focused on \u2068postgres\u2069"},
      {std::nullopt, false, true, "Focused on subtree"},
      {std::nullopt, false, false, "Fokussiert auf Teilbaum"},
      {QStringLiteral("postgres"), true, true, "Focused on Process 123"},
      {QStringLiteral("<img src=/x>"), false, true, "Focused on \u2068<img src=/x>\u2069"},
      // A name's direction marks stay inside its isolate.
      {QStringLiteral("\u202Eabc"), false, false, "Fokussiert auf \u2068\u202Eabc\u202C\u2069"},
  };
  // Each case gets a fresh bar and a fresh call log, so the log must hold exactly one "leave".
  for (const auto& c : cases) {
    std::vector<QString> calls;
    SubtreeFocusBar bar([&] { calls.push_back(QStringLiteral("back")); },
                        [&] { calls.push_back(QStringLiteral("leave")); });
    bar.setLocale(localeFor(c.english ? AppLocalization::english : AppLocalization::german));
    auto view = makeTreeView(1);
    view->focusRoot = ProcessIdentity{123, 5};
    view->focusRootName = c.name;
    bar.setState(view, c.privacy);
    EXPECT_EQ(bar.title(), QString::fromUtf8(c.title));
    EXPECT_FALSE(bar.showsBack());
    bar.resize(600, 34);
    QTest::mouseClick(bar.firstButton(), Qt::LeftButton);
    // With no back step offered, the first button leaves the focus.
    EXPECT_EQ(calls, std::vector<QString>{QStringLiteral("leave")});
  }
}

}  // namespace
}  // namespace kestrune::app
