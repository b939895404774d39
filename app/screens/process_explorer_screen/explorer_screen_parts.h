#pragma once

#include <functional>

class QDialog;
class QWidget;

namespace kestrune::app {

class ProcessExplorerScreen;

// The pieces of the explorer screen that other files build. The screen makes each once, while it
// is being built (after its table, in the order below), from itself, so a piece can bind to the
// screen's services and actions; the screen owns what a maker returns. A piece left out is a plain
// surface in its place (or none), so a test builds the screen with only the pieces it looks at.
struct ExplorerScreenParts {
  using Maker = std::function<QWidget*(ProcessExplorerScreen& screen)>;

  Maker navigationRail = {};
  Maker windowHeader = {};
  Maker toolbar = {};
  // Shown only while the tree view has a focus root.
  Maker focusBar = {};
  // Shown only while the inspector is visible.
  Maker inspectorDivider = {};
  Maker inspector = {};
  // Builds the preferences dialog each time it opens (window-modal, deleted after).
  std::function<QDialog*(QWidget* parent)> preferencesDialog = {};
};

}  // namespace kestrune::app
