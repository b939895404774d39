// Tells on one line of its standard output what a new menu and a new popup card do on the desktop
// it runs on:
//   platform=NAME translucency=0|1 rounded=0|1 translucent=0|1 card-rounded=0|1
//   card-translucent=0|1 card-corner-alpha=N
// (whether the desktop shows translucent windows; whether the menu is rounded and whether its
// window is translucent; the same for the card, and the lowest alpha of its four corner pixels as
// it paints itself). The menu tests run it on the xcb platform against an X server of their own.
#include <QApplication>
#include <QImage>
#include <algorithm>
#include <cstdio>

#include "app/components/ks_menu.h"
#include "app/components/ks_popup_button.h"

int main(int argc, char** argv) {
  using kestrune::app::KsMenu;
  using kestrune::app::KsPopupSurface;
  QApplication app(argc, argv);
  const bool translucency = KsMenu::desktopShowsTranslucency();
  const KsMenu menu;
  QWidget owner;
  KsPopupSurface card(
      {{1000, QStringLiteral("1000 ms")}}, [](const QVariant&) {}, 180, &owner);
  const QImage face = card.grab().toImage();
  const int right = face.width() - 1;
  const int bottom = face.height() - 1;
  const int cornerAlpha =
      std::min({face.pixelColor(0, 0).alpha(), face.pixelColor(right, 0).alpha(),
                face.pixelColor(0, bottom).alpha(), face.pixelColor(right, bottom).alpha()});
  std::printf(
      "platform=%s translucency=%d rounded=%d translucent=%d card-rounded=%d card-translucent=%d "
      "card-corner-alpha=%d\n",
      qPrintable(QGuiApplication::platformName()), translucency ? 1 : 0, menu.isRounded() ? 1 : 0,
      menu.testAttribute(Qt::WA_TranslucentBackground) ? 1 : 0, card.isRounded() ? 1 : 0,
      card.testAttribute(Qt::WA_TranslucentBackground) ? 1 : 0, cornerAlpha);
  return 0;
}
