// The Kestrune executable: the application, its delegate and the main window; everything the user
// sees comes from the app library the main window's view host loads.

#include <QApplication>

#include "host/app_delegate.h"
#include "host/main_window.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  kestrune::host::AppDelegate delegate(application);
  kestrune::host::MainWindow window;
  return QApplication::exec();
}
