#pragma once

#include "app/services/process_tree_view.h"

class QWidget;

namespace kestrune::app {

class KsMenu;
class ProcessTableActions;
class ProcessTreeTable;

// Builds the row menu for `row` (pin, subtree commands, the four signals, copying); every entry
// acts on the row's identity through `actions`, which outlive the menu. Texts follow the language
// of `parent`.
KsMenu* buildProcessContextMenu(QWidget* parent, const ProcessTreeRow& row, bool pinned,
                                bool privacyMode, ProcessTableActions& actions);

// Opens the row menu on every secondary click on a row of `table` (the row is selected first).
void installProcessRowMenu(ProcessTreeTable& table);

}  // namespace kestrune::app
