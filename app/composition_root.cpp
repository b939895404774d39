/*
 * Builds the app's root view: a KestruneApp shell given the provider tree and a factory that
 * assembles the process explorer. The explorer is built from the process, settings and update
 * services the tree provides, plus the platform's file dialogs and window controls.
 */
#include "app/composition_root.h"

#include "app/app/kestrune_app.h"
#include "app/di/di.h"
#include "app/screens/process_explorer_screen/process_explorer.h"
#include "app/screens/process_explorer_screen/process_explorer_screen.h"
#include "app/services/app_update_service.h"
#include "app/services/process_service.h"
#include "app/services/settings_service.h"
#include "runtime/plugins/file_dialogs.h"
#include "runtime/plugins/window_controls.h"

namespace kestrune::app {

QWidget* createKestruneRoot(di::ComponentProviderTree& tree) {
  // The factory captures the tree by reference, so the tree must outlive every call to it.
  return new KestruneApp(&tree, [&tree](QWidget* root) -> QWidget* {
    runtime::PluginRegistry& plugins = tree.plugins();
    // Window controls are optional and passed as null when the platform registers none. File
    // dialogs are fetched without such a check.
    runtime::WindowControls* window = plugins.hasService<runtime::WindowControls>()
                                          ? &plugins.service<runtime::WindowControls>()
                                          : nullptr;
    return buildProcessExplorer(
        ExplorerScreenDependencies{
            tree.provided<ProcessService>(), tree.provided<SettingsService>(),
            tree.provided<AppUpdateService>(), plugins.service<runtime::FileDialogs>(), window},
        root);
  });
}

}  // namespace kestrune::app
