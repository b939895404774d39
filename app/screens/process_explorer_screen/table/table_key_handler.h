#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "app/services/process_tree_view.h"
#include "app/utils/observable.h"
#include "app/utils/queued_once.h"

class QKeyEvent;

namespace kestrune::app {

class ProcessTableActions;
class ProcessTreeTable;
class TreeSearchOverlay;

// Whether a key's text may start or extend a type-to-search: not empty, no Control, Meta or Alt
// held, and no control character in it. Shift is allowed and a blank counts.
bool isTreeSearchCharacter(const QString& text, Qt::KeyboardModifiers modifiers);

// `text` without its last character; a surrogate pair goes as a whole.
QString withoutLastCharacter(const QString& text);

// The table's keyboard: arrows, expand and collapse, Escape, type-to-search, and the find box with
// the rules deciding when it shows and whether it or the table holds keyboard focus.
class TableKeyHandler : public QObject {
  Q_OBJECT

 public:
  // The effect a key has on the table, in the order the rules are tried.
  enum class Rule {
    none,
    openFind,
    stopSearch,
    popSubtreeFocus,
    selectNext,
    selectPrevious,
    expandSubtree,
    collapseSubtree,
    expand,
    collapse,
    focusSubtree,
    trimSearch,
    nextMatch,
    appendSearch
  };

  // Wires itself into `table` (key seam, find box, find requests) and acts through the table's
  // actions; reads the queries the process service publishes, so keys typed before the table
  // redraws still append to the latest query.
  explicit TableKeyHandler(ProcessTreeTable& table);

  // The rule a key event falls under now (no effect).
  Rule classify(const QKeyEvent& event) const;
  // Runs the table's key handler on a key press; returns whether it used the key.
  bool handleKey(QKeyEvent* event);

  // Whether the tree search is active: a query, the box opened, or the box's field focused.
  bool isSearchActive() const;
  TreeSearchOverlay* overlay() const { return overlay_; }

  // Opens the find box, focuses its field at the end of the event and selects its text.
  void openOverlay();
  // Empties the query and the field, hides the box and focuses the table.
  void stopSearch();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  const ProcessTreeView& treeView() const;
  void showOverlay();
  void hideOverlay();
  void refresh();
  void scheduleRefresh();
  void focusChanged(QWidget* old, QWidget* now);
  // Hides a box opened empty once its field has lost the focus.
  void closeIfEmpty();
  bool handleFieldKey(QKeyEvent* event, bool run);

  ProcessTreeTable& table_;
  ProcessTableActions& actions_;
  TreeSearchOverlay* overlay_;
  bool overlayVisible_ = false;
  bool keepFocus_ = false;
  QueuedOnce refreshLater_{this, [this] { refresh(); }};
  Subscription subscription_;
};

}  // namespace kestrune::app
