/*
 * Captures the explorer's rail, toolbar, header, focus bar and whole chrome as PNG files, once for
 * each screenshot look. The test drives the fixture's live service: it starts tagged sleep
 * children, filters to them, pins them, takes two snapshots and saves three filters. It then
 * focuses the subtree of the test's own process and freezes the tree until a held-back snapshot is
 * pending. For each look it stores the privacy setting, applies theme and language, and waits
 * until the rail reflects them before grabbing.
 */
#include <gtest/gtest.h>

#include <QDir>

#include "app/screens/process_explorer_screen/navigation_rail/rail_elements.h"
#include "app/theme/fonts.h"
#include "app/theme/theme_context.h"
#include "chrome_test_support.h"

namespace kestrune::app {
namespace {

using namespace testing;

using ChromeScreenshots = ChromeLiveTest;

// Writes the rail, toolbar, header and focus bar into $KESTRUNE_SCREENSHOT_DIR (skipped without
// it): pins, snapshots, saved filters, a query, a held-back count and a focused subtree.
TEST_F(ChromeScreenshots, RailToolbarHeaderAndFocusBar) {
  const QString out = qEnvironmentVariable("KESTRUNE_SCREENSHOT_DIR");
  if (out.isEmpty()) GTEST_SKIP() << "set KESTRUNE_SCREENSHOT_DIR to write screenshots";
  QDir().mkpath(out);
  registerKestruneFonts();
  const QString tag = QStringLiteral("4817.5");
  std::vector<std::int64_t> pids;
  // Each child gets the tag as its argument, so the filter below matches only these four.
  for (int i = 0; i < 4; ++i)
    pids.push_back(startChild(QStringLiteral("sleep"), {tag}).processId());
  service->setFilter(tag);
  std::vector<ProcessIdentity> rows = rowsOf(pids);
  ASSERT_EQ(rows.size(), 4u);
  for (const ProcessIdentity& id : rows) service->togglePin(id);
  service->selectProcess(rows[1]);
  await(service->takeSnapshot());
  await(service->takeSnapshot());
  await(settings->updateSavedFilters({tag, QStringLiteral("bash"), QStringLiteral("systemd")}));
  std::optional<ProcessIdentity> self;
  // The test process's own row has to appear in the tree before its subtree can be focused.
  ASSERT_TRUE(waitUntil([&] {
    for (const ProcessTreeRow& row : service->treeView().value()->rows) {
      if (row.identity.pid == QCoreApplication::applicationPid()) self = row.identity;
    }
    return self.has_value();
  }));
  service->focusSubtree(*self);
  service->selectProcess(rows[1]);
  // Freezing after the refocus lets the next refresh be held back, which the wait below detects as
  // a pending snapshot.
  service->toggleFrozen();
  ASSERT_TRUE(
      waitUntil([&] { return service->treeView().value()->treeLockState.hasPendingSnapshot; }));

  for (const ScreenshotLook& shot : kScreenshotLooks) {
    await(settings->updatePrivacyMode(shot.privacy));
    applyLook(screen.get(), shot);
    // The grab waits for three pinned rail entries, a visible focus bar and first labels that
    // start with "Pro" exactly when privacy is on, so no frame shows the previous look.
    ASSERT_TRUE(waitUntil([&] {
      const auto pinned = rail->pinnedEntries();
      return pinned.size() == 3 &&
             pinned[0]->label().startsWith(QStringLiteral("Pro")) == shot.privacy &&
             focusBar->isVisible();
    }));
    QTest::qWait(300);
    const QString name = QString::fromLatin1(shot.name);
    ASSERT_TRUE(rail->grab().save(out + QStringLiteral("/rail-%1.png").arg(name)));
    ASSERT_TRUE(toolbar->grab().save(out + QStringLiteral("/toolbar-%1.png").arg(name)));
    ASSERT_TRUE(header->grab().save(out + QStringLiteral("/header-%1.png").arg(name)));
    ASSERT_TRUE(focusBar->grab().save(out + QStringLiteral("/focusbar-%1.png").arg(name)));
    ASSERT_TRUE(screen->grab().save(out + QStringLiteral("/chrome-%1.png").arg(name)));
  }
}

}  // namespace
}  // namespace kestrune::app
