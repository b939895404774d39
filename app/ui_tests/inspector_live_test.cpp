/*
 * Drives the inspector pane against a live process service and real processes the test starts,
 * then checks the rows it lists for files, sockets and threads and the banners it shows when data
 * is missing. InspectedChild spawns `sleep` with a file and a bound listener already placed at
 * fixed descriptors, so the files tab has known entries to match. CommandedChild runs a helper
 * program that opens and closes a connection or a thread when told to over its standard input.
 * Each live test calls openPaneOn first, which polls, narrows the service to the child's pid and
 * selects it before the Inspector is built, and then waits for the detail of that identity before
 * reading any tab's items. Two tests need no live child: one builds a service over a repository
 * pointed at a library that does not exist, and the other hands a hand-made restricted detail
 * straight to a FilesAndSocketsTab.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include "app/bridge/core_lib.h"
#include "app/repositories/impl/core_process_repository.h"
#include "app/screens/process_explorer_screen/inspector/detail_list.h"
#include "app/screens/process_explorer_screen/inspector/detail_tabs.h"
#include "app/screens/process_explorer_screen/inspector/inspector.h"
#include "app/screens/process_explorer_screen/inspector/state_banner.h"
#include "app/tests/live_process_service_fixture.h"
#include "app/tests/process_service_test_peer.h"
#include "app/theme/fonts.h"
#include "app/theme/theme_context.h"
#include "inspector_test_support.h"

// Declared so that posix_spawnp can pass the test's own environment to the child.
extern char** environ;

namespace kestrune::app {
namespace {

using namespace testing;

// Descriptor numbers inside the child. The test finds the file row by the "42 · " prefix of its
// label.
constexpr int kFileFd = 42;
constexpr int kListenerFd = 43;

// A `sleep` child holding a file open at descriptor 42 and a TCP listener on 127.0.0.1 at 43.
class InspectedChild {
 public:
  // Binding a zeroed port lets the kernel choose a free one, and getsockname reads the chosen port
  // back into `address`. SOCK_CLOEXEC keeps the parent's own descriptor out of the child. The dup2
  // file action places a copy at 43, and dup2 clears close-on-exec on that copy, so it survives
  // the exec. Any failed socket step or a failed spawn throws, and the object is then never
  // constructed.
  explicit InspectedChild(const QString& path) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // `listener < 0` short-circuits, so bind, listen and getsockname are only called on a valid
    // descriptor.
    if (listener < 0 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("listener failed");
    }
    // sin_port is in network byte order.
    port_ = ntohs(address.sin_port);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray file = QFile::encodeName(path);
    // The child, not the parent, opens the file read-only at descriptor 42 before exec.
    posix_spawn_file_actions_addopen(&actions, kFileFd, file.constData(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, listener, kListenerFd);
    // posix_spawnp takes non-const char pointers, so the arguments are writable arrays and not
    // string literals.
    char sleep[] = "sleep";
    char seconds[] = "120";
    char* argv[] = {sleep, seconds, nullptr};
    // Searches PATH for `sleep` and returns an error number instead of setting errno. The 120
    // seconds outlast the test unless end() runs first.
    const int spawned = ::posix_spawnp(&pid_, "sleep", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(listener);
    if (spawned != 0) throw std::runtime_error("spawn failed");
  }
  ~InspectedChild() { end(); }

  // Kills and reaps the child.
  void end() {
    // A second call, or a call after pid_ was reset, does nothing. This keeps end() followed by
    // the destructor harmless.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    // Retries only when a signal interrupts the wait. Reaping removes the zombie, so the pid no
    // longer exists on the next poll.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  pid_t pid() const { return pid_; }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// Writes `widget` as a PNG into $KESTRUNE_SCREENSHOT_DIR when set; always paints it.
void screenshot(QWidget& widget, const QString& name) {
  const QPixmap picture = widget.grab();
  EXPECT_FALSE(picture.isNull()) << name.toStdString();
  const QString dir = qEnvironmentVariable("KESTRUNE_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  QDir().mkpath(dir);
  EXPECT_TRUE(picture.save(
      QDir(dir).filePath(QStringLiteral("inspector-") + name + QStringLiteral(".png"))));
}

// Every theme and language: the pane on each of its five tabs.
void screenshotTabs(Inspector& pane, const QString& prefix) {
  const std::pair<const KestrunePalette*, const char*> themes[] = {
      {&KestrunePalette::light(), "light"}, {&KestrunePalette::dark(), "dark"}};
  for (const auto& [palette, theme] : themes) {
    applyThemeContext(&pane, *palette, false);
    for (AppLocalization language : {AppLocalization::english, AppLocalization::german}) {
      setLanguage(pane, language);
      for (int tab = 0; tab < Inspector::tabCount; ++tab) {
        pane.setCurrentTab(tab);
        QCoreApplication::processEvents();
        // Pictures for the eye show the tab bar after its transition; nothing is asserted on them.
        if (!qEnvironmentVariableIsEmpty("KESTRUNE_SCREENSHOT_DIR")) spin(kTabTransitionMs + 80);
        screenshot(pane, QStringLiteral("%1-%2-%3-tab%4")
                             .arg(prefix, QLatin1String(theme),
                                  language == AppLocalization::english ? QStringLiteral("en")
                                                                       : QStringLiteral("de"))
                             .arg(tab));
      }
    }
  }
}

// Returns the first DetailRowItem in list order that satisfies `matches`, skipping every other
// item variant, or nullptr when none matches. The pointer points into `items` and is only valid
// while that list is unchanged.
const DetailRowItem* rowWhere(const DetailItems& items,
                              const std::function<bool(const DetailRowItem&)>& matches) {
  for (const DetailItem& item : items) {
    if (const auto* row = std::get_if<DetailRowItem>(&item); row && matches(*row)) return row;
  }
  return nullptr;
}

// The pane over the process service over the real core, inspecting a child the test starts.
class InspectorLiveTest : public LiveProcessServiceFixture {
 protected:
  // Registers the app fonts ahead of the fixture's own setup.
  void SetUp() override {
    registerKestruneFonts();
    LiveProcessServiceFixture::SetUp();
  }

  void TearDown() override {
    // The Inspector was built with references to *service and *settings, so it is destroyed before
    // the fixture tears those down.
    pane.reset();
    LiveProcessServiceFixture::TearDown();
  }

  // A linear scan of the current snapshot for the first record with this pid. It returns nullopt
  // when the snapshot does not list it.
  std::optional<ProcessIdentity> identityOf(pid_t pid) const {
    for (const ProcessRecordPtr& record : service->currentSnapshot().value()->processes) {
      if (record->pid == pid) return record->identity();
    }
    return std::nullopt;
  }

  // Polls, shows only the child and selects it, then opens an English pane on it; the child's
  // identity, or none when the poll did not list it.
  std::optional<ProcessIdentity> openPaneOn(pid_t pid) {
    livePoll();
    const std::optional<ProcessIdentity> id = identityOf(pid);
    if (!id) return std::nullopt;
    // The filter text is the pid's decimal string.
    service->setFilter(QString::number(id->pid));
    service->selectProcess(*id);
    // The selection settles before the pane is constructed, so the pane starts on the selected
    // child.
    settle();
    pane = std::make_unique<Inspector>(*service, *settings);
    setLanguage(*pane, AppLocalization::english);
    pane->resize(360, 760);
    return id;
  }

  // False while no detail has arrived or while the detail still belongs to an earlier selection.
  bool detailArrivedFor(const ProcessIdentity& identity) const {
    const ProcessInspectorView& view = *service->inspectorView().value();
    return view.processDetail && view.processDetail->identity == identity;
  }

  // Null until openPaneOn creates it, and reset in TearDown.
  std::unique_ptr<Inspector> pane;
};

TEST_F(InspectorLiveTest, ChildFilesAndSocketsThenItsNotFoundReason) {
  // The file is written and closed before the spawn, so it exists when the child opens it.
  const QString path = directory.filePath(QStringLiteral("inspected.txt"));
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("kestrune");
  }
  InspectedChild child(path);
  const std::optional<ProcessIdentity> id = openPaneOn(child.pid());
  ASSERT_TRUE(id) << "child " << child.pid() << " not in the snapshot";
  pane->setCurrentTab(Inspector::filesAndSockets);
  // The tab is chosen before the wait, so the detail under test is the one the open files tab
  // receives.
  ASSERT_TRUE(waitUntil([&] { return detailArrivedFor(*id); }));
  settle();
  // On failure, the section's state message is printed to show why the files were not available.
  ASSERT_EQ(service->inspectorView().value()->filesState.availability,
            InspectorAvailability::available)
      << service->inspectorView().value()->filesState.stateMessage.toStdString();

  const DetailItems& items = pane->filesAndSocketsTab()->list()->items();
  // The row shows the resolved path. Comparing against the canonical form absorbs any symlinks in
  // the temporary directory's path.
  const QString canonical = QFileInfo(path).canonicalFilePath();
  const DetailRowItem* file = rowWhere(items, [&](const DetailRowItem& r) {
    return r.label.startsWith(QStringLiteral("%1 · ").arg(kFileFd));
  });
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->value, canonical);
  const QString localEnd = QStringLiteral("\u2068127.0.0.1\u2069:%1 -> ").arg(child.port());
  const DetailRowItem* socket =
      rowWhere(items, [&](const DetailRowItem& r) { return r.value.startsWith(localEnd); });
  ASSERT_NE(socket, nullptr) << "no row for " << localEnd.toStdString();
  EXPECT_TRUE(socket->label.startsWith(QStringLiteral("tcp"))) << socket->label.toStdString();
  EXPECT_TRUE(socket->value.contains(QStringLiteral("listen"), Qt::CaseInsensitive))
      << socket->value.toStdString();
  EXPECT_EQ(pane->titleText(), QStringLiteral("sleep"));
  // The subtitle uses the same isolate marks around the platform name.
  EXPECT_EQ(pane->subtitleText(), QStringLiteral("pid %1 · \u2068linux\u2069").arg(id->pid));

  // The pane has to be shown and exposed before the screenshots grab it.
  pane->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
  screenshotTabs(*pane, QStringLiteral("live"));

  // Killed: the ghost row is asked for once more and the core answers that the process is gone.
  child.end();
  // This poll produces a snapshot without the reaped pid.
  livePoll();
  // Both conditions must hold: a detail for the old identity, and a files section that is now
  // unavailable.
  ASSERT_TRUE(waitUntil([&] {
    const ProcessInspectorView& view = *service->inspectorView().value();
    return detailArrivedFor(*id) &&
           view.filesState.availability == InspectorAvailability::unavailable;
  }));
  settle();
  const ProcessInspectorView& view = *service->inspectorView().value();
  // The threads section must carry the not-found variant. If it holds anything else, the pointer
  // is null and the assert stops the test.
  const auto* reason = std::get_if<ProcessDetailNotFound>(&view.processDetail->threads);
  ASSERT_NE(reason, nullptr);
  EXPECT_FALSE(reason->reason.isEmpty());
  pane->setCurrentTab(Inspector::threads);
  // The banner is the first item widget of the threads list.
  auto* banner = qobject_cast<StateBanner*>(pane->threadsTab()->list()->itemWidget(0));
  ASSERT_NE(banner, nullptr);
  EXPECT_EQ(banner->message(), reason->reason);
  EXPECT_EQ(banner->state().availability, InspectorAvailability::unavailable);
  pane->setCurrentTab(Inspector::filesAndSockets);
  auto* filesBanner = qobject_cast<StateBanner*>(pane->filesAndSocketsTab()->list()->itemWidget(0));
  ASSERT_NE(filesBanner, nullptr);
  // std::get throws if the files section is not the not-found variant, which fails the test.
  EXPECT_EQ(filesBanner->message(),
            std::get<ProcessDetailNotFound>(view.processDetail->files).reason);
}

// A child the test tells to open a connection or start a thread, answering once it has.
class CommandedChild {
 public:
  CommandedChild() {
    // The helper's path is a compile-time macro.
    process_.setProgram(QStringLiteral(KESTRUNE_INSPECTED_CHILD_PATH));
    process_.start();
    if (!process_.waitForStarted(testing::liveDeadlineMs()))
      throw std::runtime_error("child did not start");
  }
  ~CommandedChild() {
    // The child gets end of input first. If it has not exited within 10 s it is killed, and the
    // second wait collects it.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(10000)) process_.kill();
    process_.waitForFinished(10000);
  }

  // QProcess reports 0 when no process is running.
  pid_t pid() const { return static_cast<pid_t>(process_.processId()); }

  // Sends one command and waits for its answer.
  QString command(const QString& line) {
    // Returns the strings "not written" or "no answer" instead of throwing. A test comparing the
    // result with "ok" then fails with that reason shown. The loop waits through partial reads
    // until a whole line is there, and the line is returned trimmed.
    process_.write((line + QLatin1Char('\n')).toUtf8());
    if (!process_.waitForBytesWritten(10000)) return QStringLiteral("not written");
    while (!process_.canReadLine()) {
      if (!process_.waitForReadyRead(testing::liveDeadlineMs())) return QStringLiteral("no answer");
    }
    return QString::fromUtf8(process_.readLine()).trimmed();
  }

 private:
  QProcess process_;
};

// The open tab follows the process while it stays open: a connection and a thread the child
// opens, and then closes and ends, after the tab was built show and go at the next poll, without
// switching tabs.
TEST_F(InspectorLiveTest, OpenTabsFollowTheProcessAtThePollingPace) {
  QTcpServer server;
  // Only gives the child a local port to connect to. The child's connection is matched by this
  // port at the remote end.
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  CommandedChild child;
  const std::optional<ProcessIdentity> id = openPaneOn(child.pid());
  ASSERT_TRUE(id) << "child " << child.pid() << " not in the snapshot";
  pane->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
  // Each poll captures every process of the machine: the wait allows for a busy one.
  const int deadlineMs = testing::liveDeadlineMs(30000, 10);

  const QString remoteEnd = QStringLiteral("-> \u2068127.0.0.1\u2069:%1").arg(server.serverPort());
  // Reads the tab's items again on each call, so a wait sees rows that appeared after the lambda
  // was made.
  const auto connectionRow = [&] {
    return rowWhere(pane->filesAndSocketsTab()->list()->items(),
                    [&](const DetailRowItem& r) { return r.value.contains(remoteEnd); });
  };
  pane->setCurrentTab(Inspector::filesAndSockets);
  ASSERT_TRUE(waitUntil([&] { return detailArrivedFor(*id); }, deadlineMs));
  settle();
  // Baseline: no such connection is listed before the child is told to connect.
  ASSERT_EQ(connectionRow(), nullptr);

  ASSERT_EQ(child.command(QStringLiteral("connect %1").arg(server.serverPort())), "ok");
  livePoll();
  EXPECT_TRUE(waitUntil([&] { return connectionRow() != nullptr; }, deadlineMs))
      << "no row ending at " << remoteEnd.toStdString() << " while the tab stayed open";
  ASSERT_EQ(child.command(QStringLiteral("disconnect")), "ok");
  livePoll();
  EXPECT_TRUE(waitUntil([&] { return connectionRow() == nullptr; }, deadlineMs))
      << "the closed connection to " << remoteEnd.toStdString() << " stayed listed";
  // The updates arrived without the test switching away from the files tab.
  EXPECT_EQ(pane->currentTab(), Inspector::filesAndSockets);

  // Counts the per-thread rows, which are the rows labelled "tid …".
  const auto threadRows = [&] {
    const DetailItems& items = pane->threadsTab()->list()->items();
    return std::count_if(items.begin(), items.end(), [](const DetailItem& item) {
      const auto* row = std::get_if<DetailRowItem>(&item);
      return row && row->label.startsWith(QStringLiteral("tid "));
    });
  };
  // The summary's text ("~2 threads", or with system calls "~2 threads · ~5 mach syscalls").
  const auto summary = [&] {
    const DetailRowItem* row =
        rowWhere(pane->threadsTab()->list()->items(), [](const DetailRowItem& r) {
          // Case-insensitive, so the summary is found in both English and German. The `says`
          // patterns are case-sensitive and so tell English "threads" from German "Threads".
          return r.value.contains(QRegularExpression(QStringLiteral("^~?\\d+ Threads?( |$)"),
                                                     QRegularExpression::CaseInsensitiveOption));
        });
    return row ? row->value : QString();
  };
  const auto says = [](const char* pattern) {
    return QRegularExpression(QString::fromUtf8(pattern));
  };
  pane->setCurrentTab(Inspector::threads);
  settle();
  // Baseline: the helper starts with one thread.
  ASSERT_EQ(threadRows(), 1);
  ASSERT_EQ(child.command(QStringLiteral("thread")), "ok");
  livePoll();
  EXPECT_TRUE(waitUntil([&] { return threadRows() == 2; }, deadlineMs))
      << threadRows() << " thread rows while the tab stayed open";
  EXPECT_TRUE(summary().contains(says("^~?2 threads( |$)"))) << summary().toStdString();
  ASSERT_EQ(child.command(QStringLiteral("endthread")), "ok");
  livePoll();
  EXPECT_TRUE(waitUntil([&] { return threadRows() == 1; }, deadlineMs))
      << threadRows() << " thread rows after the second thread ended";
  EXPECT_TRUE(summary().contains(says("^~?1 thread( |$)"))) << summary().toStdString();
  setLanguage(*pane, AppLocalization::german);
  // The German summary writes "Thread" with a capital T, and the wait lets the relabelling land.
  EXPECT_TRUE(waitUntil([&] { return summary().contains(says("^~?1 Thread( |$)")); }))
      << summary().toStdString();
  EXPECT_EQ(pane->currentTab(), Inspector::threads);
}

// The pane over a core library that is missing: the fallback snapshot and the bootstrap banner.
TEST(InspectorWithoutCoreTest, BootstrapBannerAboveTheTabs) {
  // The repository is pointed at a library path inside an empty temporary directory, so loading
  // the core fails. The same manual timer source fills both timer parameters.
  QTemporaryDir directory;
  CoreLib lib;
  auto startup = std::make_shared<CoreBridgeStartup>(lib);
  auto missing = std::make_shared<CoreProcessRepository>(
      QStringList{
          directory.filePath(QStringLiteral("Frameworks/kestrune_core.framework/kestrune_core"))},
      startup);
  auto timers = std::make_shared<ManualTimerSource>();
  auto settings = settingsServiceAt(directory.filePath(QStringLiteral("s.ini")));
  ProcessServiceImpl service(missing, std::make_shared<FileSnapshotRepository>(directory.path()),
                             std::make_shared<RepositoryOperationTrackerImpl>(), settings, timers,
                             timers);
  await(service.initialize());
  // The fallback snapshot is recognised by the error it carries.
  ASSERT_TRUE(waitUntil([&] { return service.currentSnapshot().value()->error.has_value(); }));
  registerKestruneFonts();
  Inspector pane(service, *settings);
  setLanguage(pane, AppLocalization::english);
  pane.resize(360, 520);
  // Visible relative to the pane, since the pane itself is never shown here.
  ASSERT_TRUE(waitUntil([&] { return pane.bootstrapBanner()->isVisibleTo(&pane); }));
  // The reason follows the prefix inside an isolate mark.
  EXPECT_TRUE(pane.bootstrapBanner()->message().startsWith(
      QStringLiteral("Bootstrap mode: \u2068Could not find kestrune_core dynamic library.")));
  for (const auto& [palette, name] :
       {std::pair{&KestrunePalette::light(), "light"}, {&KestrunePalette::dark(), "dark"}}) {
    applyThemeContext(&pane, *palette, false);
    screenshot(pane, QStringLiteral("bootstrap-") + QLatin1String(name));
  }
}

// A restricted files section (a live system run by its owner seldom refuses one).
TEST(InspectorRestrictedSectionTest, OneBannerThenTheDividerAndTheSockets) {
  registerKestruneFonts();
  // The detail is built by hand: files restricted, one listening TCP socket on port 631, and empty
  // threads and security sections.
  auto record = std::make_shared<ProcessRecord>();
  record->pid = 88;
  auto detail = std::make_shared<ProcessDetail>();
  detail->identity = record->identity();
  detail->files = ProcessDetailRestricted{QStringLiteral("operation not permitted")};
  detail->sockets = ProcessDetailAvailable<std::vector<NetworkEndpointInfo>>{
      {{QStringLiteral("tcp/4"), QStringLiteral("127.0.0.1"), 631, false, QString(), 0, false,
        QStringLiteral("listen")}}};
  detail->threads = ProcessDetailAvailable<ThreadInspectionInfo>{};
  detail->security = ProcessDetailAvailable<SecurityDetailInfo>{};
  auto view = std::make_shared<ProcessInspectorView>();
  view->record = record;
  view->identity = record->identity();
  view->processDetail = detail;
  for (const auto& [palette, theme] :
       {std::pair{&KestrunePalette::light(), "light"}, {&KestrunePalette::dark(), "dark"}}) {
    for (AppLocalization language : {AppLocalization::english, AppLocalization::german}) {
      // A fresh tab for each theme and language, so both apply before setData builds its items.
      FilesAndSocketsTab tab;
      applyThemeContext(&tab, *palette, false);
      setLanguage(tab, language);
      tab.resize(360, 320);
      tab.setData(view);
      // The expected item order is banner at 0, divider at 1, then the socket row at 2.
      const auto* banner = qobject_cast<StateBanner*>(tab.list()->itemWidget(0));
      ASSERT_NE(banner, nullptr);
      EXPECT_EQ(banner->state().availability, InspectorAvailability::requiresPermission);
      EXPECT_EQ(stateBannerIconName(banner->state().availability),
                QStringLiteral("outlined/privacy_tip"));
      EXPECT_NE(qobject_cast<DetailDivider*>(tab.list()->itemWidget(1)), nullptr);
      EXPECT_NE(qobject_cast<DetailRow*>(tab.list()->itemWidget(2)), nullptr);
      const bool english = language == AppLocalization::english;
      // Only the prefix is translated. The system's reason text is passed through as it is.
      EXPECT_EQ(banner->message(),
                english ? QStringLiteral("Restricted by Linux: operation not permitted")
                        : QStringLiteral("Durch Linux eingeschränkt: operation not permitted"));
      screenshot(
          tab, QStringLiteral("restricted-%1-%2").arg(QLatin1String(theme), english ? "en" : "de"));
    }
  }
}

}  // namespace
}  // namespace kestrune::app
