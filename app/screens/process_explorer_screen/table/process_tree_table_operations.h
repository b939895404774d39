#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "app/models/app_settings.h"
#include "app/models/process_enums.h"
#include "app/models/process_identity.h"

namespace kestrune::app {

// What the process table may ask of the services; the screen binds each to a service call or to
// one of its own actions. An operation left empty does nothing.
struct ProcessTreeTableOperations {
  std::function<void(ProcessIdentity)> selectProcess;
  std::function<void()> selectNextVisible;
  std::function<void()> selectPreviousVisible;
  std::function<void()> expandSelected;
  std::function<void()> collapseSelected;
  std::function<void()> expandSelectedSubtree;
  std::function<void()> collapseSelectedSubtree;
  std::function<void()> focusSelectedSubtree;
  std::function<void()> popSubtreeFocus;
  std::function<void(QString)> setTreeSearch;
  std::function<void()> selectNextTreeSearchMatch;
  std::function<void()> selectPreviousTreeSearchMatch;
  std::function<void(ProcessIdentity)> toggleExpansion;
  std::function<void(ProcessSortColumn)> sortBy;
  std::function<void(ProcessIdentity)> togglePin;
  std::function<void(ProcessIdentity)> focusSubtree;
  std::function<void(ProcessIdentity)> terminateProcess;
  std::function<void(ProcessIdentity)> killProcess;
  std::function<void(ProcessIdentity)> suspendProcess;
  std::function<void(ProcessIdentity)> resumeProcess;
  // The row menu's subtree entries act on the selected row (selected just before the menu opened).
  std::function<void(ProcessIdentity)> expandRowSubtree;
  std::function<void(ProcessIdentity)> collapseRowSubtree;
  std::function<void(bool)> setTreeHovering;
  std::function<void()> markTreeInteraction;
  std::function<void(QStringList)> updateVisibleColumns;
  std::function<void(ColumnWidths)> updateColumnWidths;
};

// Calls `operation` with `args` when it is bound.
template <typename F, typename... Args>
void callOperation(const F& operation, Args&&... args) {
  if (operation) operation(std::forward<Args>(args)...);
}

}  // namespace kestrune::app
