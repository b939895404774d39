#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QScrollBar>
#include <algorithm>
#include <iostream>
#include <vector>

#include "app/screens/process_explorer_screen/inspector/detail_list.h"
#include "app/screens/process_explorer_screen/inspector/detail_tabs.h"
#include "app/screens/process_explorer_screen/inspector/inspector.h"
#include "app/screens/process_explorer_screen/inspector_area.h"
#include "app/screens/process_explorer_screen/process_explorer.h"
#include "app/tests/frame_meter.h"
#include "app/utils/bounded_text.h"
#include "live_explorer_fixture.h"

namespace kestrune::app {
namespace {

using namespace testing;

// A shell waiting on its standard input, started with `count` copies of `argument` after its
// script, so its command line is as long as the caller likes. The stack limit is raised in the
// child before it executes, since the arguments must fit into a quarter of it.
class HugeCommandLineChild {
 public:
  HugeCommandLineChild(int count, const QByteArray& argument) {
    std::vector<QByteArray> words = {"/bin/sh", "-c", "read line", "sh"};
    for (int i = 0; i < count; ++i) words.push_back(argument);
    std::vector<char*> argv;
    for (QByteArray& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(input[0], STDIN_FILENO);
      rlimit stack{};
      ::getrlimit(RLIMIT_STACK, &stack);
      const rlim_t wanted = rlim_t{64} << 20;
      stack.rlim_cur = stack.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, stack.rlim_max);
      ::setrlimit(RLIMIT_STACK, &stack);
      ::execv("/bin/sh", argv.data());
      ::_exit(127);
    }
    ::close(input[0]);
    input_ = input[1];
    if (pid_ < 0) throw std::runtime_error("fork failed");
  }
  ~HugeCommandLineChild() {
    ::close(input_);
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

  pid_t pid() const { return pid_; }
  // The length of the command line the kernel holds for the child.
  qsizetype commandLineBytes() const {
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid_));
    return file.open(QIODevice::ReadOnly) ? file.readAll().size() : 0;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

struct HugeCase {
  const char* name;
  int count;
  QByteArray argument;
};

// The whole window as the app builds it: rail, header, toolbar, table and inspector.
class HugeCommandLineTest : public LiveExplorerTest,
                            public ::testing::WithParamInterface<HugeCase> {
 protected:
  ExplorerScreenParts screenParts() override { return processExplorerParts(dependencies()); }
};

// Forty arguments of one letter under 65,000 combining accents (5 MB), or of 131,000 plain letters:
// opening Details for such a process and scrolling through it keeps the window responsive, shows
// a bounded prefix of the command line, and copies all of it.
TEST_P(HugeCommandLineTest, DetailsStayResponsiveAndCopyTheWholeValue) {
  const HugeCase& c = GetParam();
  HugeCommandLineChild child(c.count, c.argument);
  const qsizetype expectedBytes = qsizetype{c.count} * (c.argument.size() + 1);
  ASSERT_TRUE(waitUntil([&] { return child.commandLineBytes() > expectedBytes; }))
      << "the child did not start with its command line";

  Inspector* pane = qobject_cast<Inspector*>(screen->inspectorArea()->inspector());
  ASSERT_NE(pane, nullptr);
  // The filter brings the child's row into the tree wherever its parent is.
  service->setFilter(QString::number(child.pid()));
  std::optional<ProcessIdentity> identity;
  ASSERT_TRUE(waitUntil([&] {
    for (const ProcessTreeRow& row : service->treeView().value()->rows) {
      if (row.identity.pid == child.pid() && row.record &&
          row.record->commandLine.size() > expectedBytes / 2)
        identity = row.identity;
    }
    return identity.has_value();
  })) << "the tree never showed the child with its command line";

  FrameMeter frames(1);
  service->selectProcess(*identity);
  pane->setCurrentTab(Inspector::details);
  DetailList* list = pane->detailsTab()->list();
  const DetailRowItem* commandLine = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    commandLine = nullptr;
    for (const DetailItem& item : list->items()) {
      const auto* row = std::get_if<DetailRowItem>(&item);
      if (row && row->label == QStringLiteral("Command line") &&
          row->value.size() > expectedBytes / 2)
        commandLine = row;
    }
    return commandLine != nullptr;
  }));
  // The frame that opened the tab ends with the next tick.
  const int turns = frames.turns();
  ASSERT_TRUE(waitUntil([&] { return frames.turns() > turns + 1; }));
  const double openingMs = frames.longestOwnMs();

  frames.reset();
  QScrollBar* bar = list->verticalScrollBar();
  for (int value = 0; value <= bar->maximum(); value += 24) {
    bar->setValue(value);
    QCoreApplication::processEvents();
  }
  bar->setValue(bar->maximum());
  // Two more polls with the process selected.
  const ProcessSnapshotPtr seen = service->currentSnapshot().value();
  ASSERT_TRUE(waitUntil([&] { return service->currentSnapshot().value() != seen; }));
  const ProcessSnapshotPtr next = service->currentSnapshot().value();
  ASSERT_TRUE(waitUntil([&] { return service->currentSnapshot().value() != next; }));
  const double scrollingMs = frames.longestOwnMs();
  std::cout << "[ figures ] " << c.name << ": longest frame opening Details " << openingMs
            << " ms, scrolling and polling " << scrollingMs << " ms\n";
  // The window froze for 9 s to minutes before. The frames leave out the event loop's waits for a
  // processor, which a busy machine makes as long as it likes; the bound stays loose for a slow
  // processor (or a sanitizer build).
  EXPECT_LT(openingMs, 5000);
  EXPECT_LT(scrollingMs, 5000);

  if (expectedBytes < kShownValueClusters) return;  // the control case ends here
  DetailRow* row = nullptr;
  for (std::size_t i = 0; i < list->items().size(); ++i) {
    auto* widget = qobject_cast<DetailRow*>(list->itemWidget(i));
    if (widget && widget->labelText() == QStringLiteral("Command line")) row = widget;
  }
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->valueText().endsWith(QStringLiteral("\u2026")));
  EXPECT_LE(row->valueText().size(), kShownValueClusters * kShownClusterUnits + 1);
  row->valueView()->selectAll();
  row->valueView()->copy();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), row->valueView()->value());
  EXPECT_GT(QGuiApplication::clipboard()->text().size(), expectedBytes / 2);
}

QByteArray accented() {
  QByteArray argument("a");
  for (int i = 0; i < 65000; ++i) argument.append("\xcc\x81");
  return argument;
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, HugeCommandLineTest,
    ::testing::Values(HugeCase{"40 x (letter + 65000 accents)", 40, accented()},
                      HugeCase{"40 x 131000 letters", 40, QByteArray(131000, 'q')},
                      HugeCase{"40 x 8 letters, for comparison", 40, QByteArray(8, 'q')}),
    [](const ::testing::TestParamInfo<HugeCase>& param) {
      return std::string(param.index == 0   ? "CombiningAccents"
                         : param.index == 1 ? "PlainLetters"
                                            : "ShortForComparison");
    });

}  // namespace
}  // namespace kestrune::app
