#pragma once

#include <QObject>

class QApplication;

namespace kestrune::host {

// The application's delegate: the application quits when its last window closes, and it carries
// the application's names (they place the preference file and the application-support folder).
class AppDelegate : public QObject {
  Q_OBJECT

 public:
  explicit AppDelegate(QApplication& application);

  // Whether the application quits when its last window closes: always.
  static bool applicationShouldTerminateAfterLastWindowClosed() { return true; }
};

}  // namespace kestrune::host
