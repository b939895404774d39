// The app library's entry: the view host calls it once its plugins are registered; it puts the
// launcher into the host, which builds the application root around the composition root's view.

#include <QApplication>

#include "app/app/app_bootstrap.h"
#include "app/app/app_launcher.h"
#include "app/components/ks_live_dot.h"
#include "app/composition_root.h"
#include "app/di/di.h"
#include "app/theme/fonts.h"
#include "app/theme/kestrune_theme.h"
#include "runtime/view_host.h"

extern "C" __attribute__((visibility("default"))) void KestruneAppMain(
    kestrune::runtime::ViewHost* host) {
  using namespace kestrune::app;
  // The faces, the style of the stock controls and the window icon come before any view.
  registerKestruneFonts();
  QApplication::setStyle(buildKestruneTheme().style.release());
  if (QWidget* window = host->window()) window->setWindowIcon(KsLogoMark::windowIcon());
  di::setPlatformPlugins(host);
  host->setContent(new AppLauncher([] { return buildAppRoot(createKestruneRoot); }));
}
