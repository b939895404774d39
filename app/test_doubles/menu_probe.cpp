// Tells on one line of its standard output what a new menu does on the desktop it runs on:
//   platform=NAME translucency=0|1 rounded=0|1 translucent=0|1
// (whether the desktop shows translucent windows, whether the menu is rounded and whether its
// window is translucent). The menu tests run it on the xcb platform against an X server of their
// own.
#include <QApplication>
#include <cstdio>

#include "app/components/ks_menu.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const bool translucency = kestrune::app::KsMenu::desktopShowsTranslucency();
  const kestrune::app::KsMenu menu;
  std::printf("platform=%s translucency=%d rounded=%d translucent=%d\n",
              qPrintable(QGuiApplication::platformName()), translucency ? 1 : 0,
              menu.isRounded() ? 1 : 0, menu.testAttribute(Qt::WA_TranslucentBackground) ? 1 : 0);
  return 0;
}
