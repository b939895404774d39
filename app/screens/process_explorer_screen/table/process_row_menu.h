#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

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

// Opens the row menu on every secondary click on a row of `table` (the row is selected first), and
// for the Menu key beside the selected row.
void installProcessRowMenu(ProcessTreeTable& table);

// Where a menu of `menu` size opens for an anchor at `globalPos`: there, or, for a keyboard menu of
// the row at `globalRow` (empty for a click) that has no room below on its screen, just above the
// row, so that it never covers the row it acts on.
QPoint menuPositionBeside(const QPoint& globalPos, const QRect& globalRow, const QSize& menu);

}  // namespace kestrune::app
