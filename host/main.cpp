// The Kestrune executable: the application, its delegate and the main window; everything the user
// sees comes from the app library the main window's view host loads.

#include <QApplication>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "host/app_delegate.h"
#include "host/main_window.h"

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // One allocator arena for every thread. By default each of the core's workers gets an arena of
  // its own, and each keeps the room of the largest capture it ever ran (tens of megabytes with
  // many thousands of processes), eight times over on eight cores. In one arena a capture reuses
  // the room the last one and the app's decoding freed; the workers run one capture at a time and
  // the event loop mostly waits for it, so they seldom contend for the arena.
  mallopt(M_ARENA_MAX, 1);
#endif
  QApplication application(argc, argv);
  kestrune::host::AppDelegate delegate(application);
  kestrune::host::MainWindow window;
  return QApplication::exec();
}
