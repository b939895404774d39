// The app library's entry: the view host calls it once its plugins are registered; it puts the
// launcher into the host, which builds the application root.

#include "app/app/app_bootstrap.h"
#include "app/app/app_launcher.h"
#include "app/di/di.h"
#include "runtime/view_host.h"

extern "C" __attribute__((visibility("default"))) void KestruneAppMain(
    kestrune::runtime::ViewHost* host) {
  using namespace kestrune::app;
  di::setPlatformPlugins(host);
  host->setContent(new AppLauncher([] { return buildAppRoot(); }));
}
