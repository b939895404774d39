// The corners of the menus and of the popup cards on a real X server: rounded with clear corners
// only while a compositing manager owns the screen's _NET_WM_CM_S<n> selection, square and opaque
// otherwise. The test starts an Xvfb of its own on a display no other server uses, plays the
// manager by owning the selection itself, and asks a child on the xcb platform what a new menu and
// a new card do there.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <cstdlib>
#include <functional>
#include <memory>

#include "app/tests/test_support.h"

#ifdef KESTRUNE_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace kestrune::app {
namespace {

#ifdef KESTRUNE_HAVE_XCB

// Stops `process`, forcibly when it does not end on request.
void stop(QProcess& process) {
  if (process.state() == QProcess::NotRunning) return;
  process.terminate();
  if (!process.waitForFinished(5000)) {
    process.kill();
    process.waitForFinished(5000);
  }
}

// An Xvfb with two screens, on a display number no other server holds, for the life of the object.
class PrivateXServer {
 public:
  PrivateXServer() {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty()) {
      failure_ = QStringLiteral("Xvfb is not installed (scripts/install-deps.sh installs it)");
      return;
    }
    const int deadline = testing::liveDeadlineMs();
    // Numbers from one that depends on the process, so that parallel runs rarely try the same; a
    // server whose number is held exits at once, and the next number is tried.
    const int first = 300 + static_cast<int>(::getpid() % 600);
    for (int number = first; number < first + 40; ++number) {
      // -displayfd 1: the server writes its number on standard output once it takes clients.
      server_.start(
          program,
          {QStringLiteral(":%1").arg(number), QStringLiteral("-displayfd"), QStringLiteral("1"),
           QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset"),
           QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("320x240x24"),
           QStringLiteral("-screen"), QStringLiteral("1"), QStringLiteral("320x240x24")});
      if (!server_.waitForStarted(deadline)) {
        failure_ = QStringLiteral("Xvfb did not start: ") + server_.errorString();
        return;
      }
      QElapsedTimer waited;
      waited.start();
      while (!server_.canReadLine() && server_.state() == QProcess::Running &&
             waited.elapsed() < deadline) {
        server_.waitForReadyRead(100);
      }
      if (server_.canReadLine()) {
        display_ = QStringLiteral(":") + QString::fromLatin1(server_.readLine()).trimmed();
        return;
      }
      if (server_.state() == QProcess::Running) {
        stop(server_);
        failure_ = QStringLiteral("Xvfb did not take clients within %1 ms").arg(deadline);
        return;
      }
      lastError_ = QString::fromLocal8Bit(server_.readAllStandardError()).trimmed();
    }
    failure_ = QStringLiteral("Xvfb found no free display: ") + lastError_;
  }
  ~PrivateXServer() { stop(server_); }

  // ":N" once the server takes clients, else empty.
  QString display() const { return display_; }
  // Why there is no server.
  QString failure() const { return failure_; }

 private:
  QProcess server_;
  QString display_;
  QString failure_;
  QString lastError_;
};

using Connection = std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)>;
using Reply = std::unique_ptr<void, void (*)(void*)>;

// A connection to `display`; check it with xcb_connection_has_error.
Connection connectTo(const QString& display) {
  return Connection(xcb_connect(display.toLocal8Bit().constData(), nullptr), xcb_disconnect);
}

// The atom _NET_WM_CM_S<screen>; XCB_ATOM_NONE when `create` is false and no client named it yet.
xcb_atom_t selectionOf(xcb_connection_t* connection, int screen, bool create) {
  const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
  const Reply reply(
      xcb_intern_atom_reply(connection,
                            xcb_intern_atom(connection, create ? 0 : 1,
                                            static_cast<uint16_t>(name.size()), name.constData()),
                            nullptr),
      std::free);
  if (!reply) return XCB_ATOM_NONE;
  return static_cast<xcb_intern_atom_reply_t*>(reply.get())->atom;
}

// The window that owns `selection`, XCB_NONE when no client does.
xcb_window_t ownerOf(xcb_connection_t* connection, xcb_atom_t selection) {
  const Reply reply(xcb_get_selection_owner_reply(
                        connection, xcb_get_selection_owner(connection, selection), nullptr),
                    std::free);
  if (!reply) return XCB_NONE;
  return static_cast<xcb_get_selection_owner_reply_t*>(reply.get())->owner;
}

// Whether a client owns _NET_WM_CM_S<screen> on `display`, as a connection of its own sees it.
bool selectionOwned(const QString& display, int screen) {
  const Connection connection = connectTo(display);
  if (xcb_connection_has_error(connection.get()) != 0) return false;
  const xcb_atom_t selection = selectionOf(connection.get(), screen, false);
  return selection != XCB_ATOM_NONE && ownerOf(connection.get(), selection) != XCB_NONE;
}

// A client that plays a compositing manager: it owns _NET_WM_CM_S<screen> until it disconnects, as
// a manager that quits does.
class ManagerStandIn {
 public:
  ManagerStandIn(const QString& display, int screen) : connection_(connectTo(display)) {
    xcb_connection_t* c = connection_.get();
    if (xcb_connection_has_error(c) != 0) return;
    xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen && roots.rem > 0; ++i) xcb_screen_next(&roots);
    if (roots.rem == 0) return;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, roots.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t selection = selectionOf(c, screen, true);
    xcb_set_selection_owner(c, window, selection, XCB_CURRENT_TIME);
    owns_ = ownerOf(c, selection) == window;
  }

  bool owns() const { return owns_; }

 private:
  Connection connection_;
  bool owns_ = false;
};

// What a new menu and a new popup card do on `display`, as a child on the xcb platform tells it.
std::string askChild(const QString& display) {
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DISPLAY"), display);
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  environment.remove(QStringLiteral("XAUTHORITY"));
  environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
  child.setProcessEnvironment(environment);
  child.start(QStringLiteral(KESTRUNE_MENU_PROBE_PATH), {});
  if (!child.waitForFinished(testing::liveDeadlineMs())) {
    stop(child);
    return "the child did not finish";
  }
  const QByteArray shown = child.readAllStandardOutput().trimmed();
  if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
    return "the child failed: " + child.readAllStandardError().toStdString();
  }
  return shown.toStdString();
}

TEST(MenuCompositor, MenusAndCardsAreRoundedOnlyWhileAManagerOwnsTheScreensSelection) {
  PrivateXServer server;
  if (server.display().isEmpty()) GTEST_SKIP() << server.failure().toStdString();
  const QString display = server.display();
  std::unique_ptr<ManagerStandIn> screen0;
  std::unique_ptr<ManagerStandIn> screen1;
  // The card's corners as it paints them: opaque when square, clear when rounded.
  const std::string square =
      "platform=xcb translucency=0 rounded=0 translucent=0 card-rounded=0 card-translucent=0 "
      "card-corner-alpha=255";
  const std::string rounded =
      "platform=xcb translucency=1 rounded=1 translucent=1 card-rounded=1 card-translucent=1 "
      "card-corner-alpha=0";
  // The server gives up a client's selections once it has seen the client go.
  const auto quit = [&display](std::unique_ptr<ManagerStandIn>& manager, int screen) {
    manager.reset();
    ASSERT_TRUE(testing::waitUntil([&] { return !selectionOwned(display, screen); }));
  };
  struct Step {
    const char* name;
    std::function<void()> change;
    const char* screen;  // appended to the display
    const std::string& shown;
  };
  const Step steps[] = {
      {"no manager ever ran on the display", [] {}, "", square},
      {"a manager owns screen 0's selection",
       [&] {
         screen0 = std::make_unique<ManagerStandIn>(display, 0);
         ASSERT_TRUE(screen0->owns());
       },
       "", rounded},
      {"screen 0 named in full", [] {}, ".0", rounded},
      {"screen 1 asks for its own selection", [] {}, ".1", square},
      {"a manager owns screen 1's selection",
       [&] {
         screen1 = std::make_unique<ManagerStandIn>(display, 1);
         ASSERT_TRUE(screen1->owns());
       },
       ".1", rounded},
      {"the manager of screen 0 quits", [&] { quit(screen0, 0); }, "", square},
      {"the manager of screen 1 quits", [&] { quit(screen1, 1); }, ".1", square},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    EXPECT_EQ(askChild(display + QString::fromLatin1(step.screen)), step.shown);
  }
}

#else

TEST(MenuCompositor, MenusAndCardsAreRoundedOnlyWhileAManagerOwnsTheScreensSelection) {
  GTEST_SKIP() << "built without the X protocol library: the menus and cards are square on every "
                  "X desktop";
}

#endif

}  // namespace
}  // namespace kestrune::app
