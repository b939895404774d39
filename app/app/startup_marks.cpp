/*
 * Prints each named start-up mark once to stderr with its wall-clock time when the environment
 * asks for it, and lets the first_paint mark close every visible top-level window.
 */
#include "app/app/startup_marks.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace kestrune::app {

bool startupMarksEnabled() {
  // Read once, on first use; later changes to the variable are not seen.
  static const bool enabled = qEnvironmentVariableIntValue("KESTRUNE_STARTUP_MARKS") == 1;
  return enabled;
}

void markStartup(const char* name) {
  static std::set<std::string> written;
  // A repeated name returns here, so the quit below is set up at most once per process.
  if (!written.insert(name).second) return;
  if (startupMarksEnabled()) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::fprintf(
        stderr, "kestrune-startup %s unix_ns=%lld\n", name,
        static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
    std::fflush(stderr);
  }
  if (std::strcmp(name, "first_paint") == 0 &&
      qEnvironmentVariableIntValue("KESTRUNE_QUIT_AFTER_FIRST_PAINT") == 1) {
    // Closing goes through the exit hook, as a user's close would.
    QTimer::singleShot(0, qApp, [] {
      for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible()) window->close();
      }
    });
  }
}

}  // namespace kestrune::app
