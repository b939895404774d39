#pragma once
// The explorer put together: the screen with every piece the app shows, each bound to the screen's
// services and actions.

#include "app/screens/process_explorer_screen/explorer_screen_parts.h"

class QWidget;

namespace kestrune::app {

struct ExplorerScreenDependencies;

// The app's pieces of the screen: the navigation rail, the window header, the toolbar, the subtree
// focus bar, the inspector with its divider, and the preferences dialog.
// Every referenced service outlives the screen.
ExplorerScreenParts processExplorerParts(const ExplorerScreenDependencies& deps);

// The explorer screen as the app shows it, with all its pieces.
ProcessExplorerScreen* buildProcessExplorer(const ExplorerScreenDependencies& deps,
                                            QWidget* parent = nullptr);

}  // namespace kestrune::app
