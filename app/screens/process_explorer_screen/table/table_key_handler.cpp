/*
 * Turns key presses on the process table and its find box into process-service calls, and decides
 * when the find box shows and whether it or the table holds the focus. Keys reach handleKey
 * through the view's key seam: classify maps each to a Rule and the switch performs it, while
 * eventFilter claims the same keys at ShortcutOverride so window shortcuts do not take them. The
 * box's visibility is worked out in refresh, from the published query, overlayVisible_ and the
 * field's focus. keepFocus_ records whether the field should win the focus back; opening or
 * focusing the field sets it, and pointer picks, viewport presses and hiding clear it.
 */
#include "app/screens/process_explorer_screen/table/table_key_handler.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include "app/components/ks_icon_button.h"
#include "app/components/ks_search_field.h"
#include "app/screens/process_explorer_screen/table/process_table_actions.h"
#include "app/screens/process_explorer_screen/table/process_tree_table.h"
#include "app/screens/process_explorer_screen/table/process_tree_table_view.h"
#include "app/screens/process_explorer_screen/table/tree_search_overlay.h"
#include "app/services/process_service.h"

namespace kestrune::app {
namespace {

bool isEnter(int key) {
  return key == Qt::Key_Return || key == Qt::Key_Enter;
}

bool isFindShortcut(const QKeyEvent& event) {
  return event.key() == Qt::Key_F && (event.modifiers() & Qt::ControlModifier);
}

}  // namespace

// Control, Meta or Alt means a shortcut, so it never types into the query; each UTF-16 unit below
// 32 or equal to 127 rejects the text, so a tab's text does not extend it.
bool isTreeSearchCharacter(const QString& text, Qt::KeyboardModifiers modifiers) {
  if (text.isEmpty()) return false;
  if (modifiers & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier)) return false;
  for (const QChar unit : text) {
    if (unit.unicode() < 32 || unit.unicode() == 127) return false;
  }
  return true;
}

// For "a😀" (three UTF-16 units) the cut starts at 2; unit 2 is a low and unit 1 a high surrogate,
// so the cut becomes 1 and "a" remains rather than half a pair.
QString withoutLastCharacter(const QString& text) {
  if (text.isEmpty()) return text;
  qsizetype cut = text.size() - 1;
  if (cut > 0 && text.at(cut).isLowSurrogate() && text.at(cut - 1).isHighSurrogate()) --cut;
  return text.left(cut);
}

// The handler is a child of the table and goes with it; the box is created without a parent and
// handed to the table, and it starts hidden. The view, its viewport and the field's line edit are
// all filtered: the view for shortcut claims, the viewport for presses, the field for its own
// keys.
TableKeyHandler::TableKeyHandler(ProcessTreeTable& table)
    : QObject(&table), table_(table), actions_(table.actions()), overlay_(new TreeSearchOverlay) {
  table_.setTreeSearchOverlay(overlay_);
  table_.setKeyHandler(this);
  overlay_->hide();
  ProcessTreeTableView* view = table_.tableView();
  view->setKeyHandler([this](QKeyEvent* event) { return handleKey(event); });
  view->installEventFilter(this);
  view->viewport()->installEventFilter(this);

  KsSearchField* field = overlay_->field();
  field->lineEdit()->installEventFilter(this);
  ProcessService& process = actions_.process();
  // The field's edits go straight to the service as the query; the service's trimmed result comes
  // back through refresh.
  field->setOnChanged([&process](const QString& text) { process.setTreeSearch(text); });
  field->setOnClear([this] { stopSearch(); });
  overlay_->clearButton()->setOnPressed([this] { stopSearch(); });
  overlay_->previousButton()->setOnPressed([&process] { process.selectPreviousTreeSearchMatch(); });
  overlay_->nextButton()->setOnPressed([&process] { process.selectNextTreeSearchMatch(); });

  connect(&table_, &ProcessTreeTable::treeSearchRequested, this, &TableKeyHandler::openOverlay);
  // A row picked with the pointer, anywhere, ends the field's hold on the focus.
  connect(view, &ProcessTreeTableView::pointerSelection, this, [this] { keepFocus_ = false; });
  connect(qApp, &QApplication::focusChanged, this, &TableKeyHandler::focusChanged);
  subscription_ = process.treeView().listen([this](const ProcessTreeViewPtr&) {
    // Runs inside the service's publish: only schedule the redraw.
    scheduleRefresh();
  });
  // A query published before the handler existed shows up in the field and the box at once.
  refresh();
}

// Before anything is published the shared empty view stands in, so callers always get a reference;
// its empty rows make classify return none.
const ProcessTreeView& TableKeyHandler::treeView() const {
  const ProcessTreeViewPtr& view = actions_.process().treeView().value();
  return view ? *view : *ProcessTreeView::empty();
}

bool TableKeyHandler::isSearchActive() const {
  return !treeView().treeSearch.isEmpty() || overlayVisible_ ||
         overlay_->field()->lineEdit()->hasFocus();
}

// Order matters: with no rows every key is none, even Ctrl+F and Escape. Alt+Right and Alt+Left
// are tested before plain Right and Left, which ignore modifiers, and Shift+Enter is tested before
// the plain Enter that steps to the next hit. Backspace and Enter act on the search only while a
// query exists.
TableKeyHandler::Rule TableKeyHandler::classify(const QKeyEvent& event) const {
  const ProcessTreeView& view = treeView();
  if (view.rows.empty()) return Rule::none;
  const int key = event.key();
  const Qt::KeyboardModifiers mods = event.modifiers();
  if (isFindShortcut(event)) return Rule::openFind;
  if (key == Qt::Key_Escape) return isSearchActive() ? Rule::stopSearch : Rule::popSubtreeFocus;
  if (key == Qt::Key_Down) return Rule::selectNext;
  if (key == Qt::Key_Up) return Rule::selectPrevious;
  if (key == Qt::Key_Right && (mods & Qt::AltModifier)) return Rule::expandSubtree;
  if (key == Qt::Key_Left && (mods & Qt::AltModifier)) return Rule::collapseSubtree;
  if (key == Qt::Key_Right) return Rule::expand;
  if (key == Qt::Key_Left) return Rule::collapse;
  if (isEnter(key) && (mods & Qt::ShiftModifier)) return Rule::focusSubtree;
  if (key == Qt::Key_Backspace && !view.treeSearch.isEmpty()) return Rule::trimSearch;
  if (isEnter(key) && !view.treeSearch.isEmpty()) return Rule::nextMatch;
  if (isTreeSearchCharacter(event.text(), mods)) return Rule::appendSearch;
  return Rule::none;
}

// Key releases and unclaimed keys return false so the view treats them as usual; every claimed key
// returns true after its action.
bool TableKeyHandler::handleKey(QKeyEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const Rule rule = classify(*event);
  ProcessService& process = actions_.process();
  switch (rule) {
    case Rule::none:
      return false;
    case Rule::openFind:
      openOverlay();
      break;
    case Rule::stopSearch:
      stopSearch();
      break;
    case Rule::popSubtreeFocus:
      process.popSubtreeFocus();
      break;
    case Rule::selectNext:
      process.selectNextVisible();
      break;
    case Rule::selectPrevious:
      process.selectPreviousVisible();
      break;
    case Rule::expandSubtree:
      process.expandSelectedSubtree();
      break;
    case Rule::collapseSubtree:
      process.collapseSelectedSubtree();
      break;
    case Rule::expand:
      process.expandSelected();
      break;
    case Rule::collapse:
      process.collapseSelected();
      break;
    case Rule::focusSubtree:
      process.focusSelectedSubtree();
      break;
    case Rule::trimSearch:
      process.setTreeSearch(withoutLastCharacter(treeView().treeSearch));
      break;
    case Rule::nextMatch:
      process.selectNextTreeSearchMatch();
      break;
    case Rule::appendSearch: {
      // The query is built from the published one, not the field, so keys typed before the next
      // refresh still add to each other.
      const QString query = treeView().treeSearch + event->text();
      showOverlay();
      process.setTreeSearch(query);
      break;
    }
  }
  return true;
}

void TableKeyHandler::showOverlay() {
  // Already open: nothing to do, and refresh is not repeated.
  if (overlayVisible_) return;
  overlayVisible_ = true;
  refresh();
}

void TableKeyHandler::openOverlay() {
  showOverlay();
  keepFocus_ = true;
  // Refresh runs again even if the box was already flagged open, so it is shown before the queued
  // focus checks visibility.
  refresh();
  QPointer<QLineEdit> edit = overlay_->field()->lineEdit();
  // The focus waits until the current event is finished; the QPointer covers a field destroyed
  // meanwhile, and a hidden field cannot take the focus.
  QMetaObject::invokeMethod(
      this,
      [edit] {
        if (!edit || !edit->isVisible()) return;
        if (!edit->hasFocus()) edit->setFocus(Qt::ShortcutFocusReason);
        edit->selectAll();
      },
      Qt::QueuedConnection);
}

void TableKeyHandler::hideOverlay() {
  // keepFocus_ is cleared first so the focus move to the table below is not taken back by
  // focusChanged.
  keepFocus_ = false;
  overlayVisible_ = false;
  refresh();
  table_.tableView()->setFocus(Qt::OtherFocusReason);
}

// Both the field and the published query are emptied, so nothing keeps the search active in the
// following refresh.
void TableKeyHandler::stopSearch() {
  overlay_->field()->setText(QString());
  actions_.process().setTreeSearch(QString());
  hideOverlay();
}

void TableKeyHandler::scheduleRefresh() {
  refreshLater_.request();
}

// The field is rewritten only when its trimmed text differs: a field "foo " against the published
// "foo" is left alone. Visibility changes only when it differs from the active state, and a newly
// shown box is raised above the table.
void TableKeyHandler::refresh() {
  const ProcessTreeView& view = treeView();
  KsSearchField* field = overlay_->field();
  // The field keeps a trailing blank the service trimmed away, so the user can go on typing.
  if (field->text().trimmed() != view.treeSearch) field->setText(view.treeSearch);
  overlay_->setMatches(view.treeSearchMatchIndex, view.treeSearchMatchCount);
  const bool active = isSearchActive();
  if (active != overlay_->isVisible()) {
    overlay_->setVisible(active);
    if (active) overlay_->raise();
  }
}

// Only the field gaining or losing the focus matters; any other focus move is ignored.
void TableKeyHandler::focusChanged(QWidget* old, QWidget* now) {
  QLineEdit* edit = overlay_->field()->lineEdit();
  if (now == edit) {
    keepFocus_ = true;
    return;
  }
  if (old != edit) return;
  if (keepFocus_ && isSearchActive()) {
    // Take the focus back only from nobody or the table (a rebuild), never from a control the
    // user chose (the toolbar's filter, a dialog). A row click moves the focus before the press
    // arrives and ends the hold, so the decision waits for the end of the event.
    QPointer<QLineEdit> guarded = edit;
    QMetaObject::invokeMethod(
        this,
        [this, guarded] {
          if (!guarded || guarded->hasFocus()) return;
          if (!keepFocus_) {
            closeIfEmpty();
            return;
          }
          if (!isSearchActive() || !guarded->isVisible()) return;
          QWidget* holder = QApplication::focusWidget();
          ProcessTreeTableView* view = table_.tableView();
          // The focus is taken back only from nobody, the view or a widget inside the view.
          if (holder && holder != view && !view->isAncestorOf(holder)) return;
          guarded->setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
    return;
  }
  closeIfEmpty();
}

void TableKeyHandler::closeIfEmpty() {
  QLineEdit* edit = overlay_->field()->lineEdit();
  // A box with a focused field, with text in its field, or not flagged open stays as it is.
  if (edit->hasFocus() || !edit->text().isEmpty() || !overlayVisible_) return;
  overlayVisible_ = false;
  refresh();
}

// With run false the key is only tested, for the ShortcutOverride claim. The mask drops the keypad
// modifier, so the keypad's Enter counts like Return; Enter in an empty field is claimed but does
// nothing, and Shift+Enter steps back.
bool TableKeyHandler::handleFieldKey(QKeyEvent* event, bool run) {
  const int key = event->key();
  const Qt::KeyboardModifiers mods = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier |
                                                           Qt::AltModifier | Qt::MetaModifier);
  if (isFindShortcut(*event)) {
    if (run) {
      overlay_->field()->lineEdit()->setFocus(Qt::ShortcutFocusReason);
      overlay_->field()->lineEdit()->selectAll();
    }
    return true;
  }
  if (key == Qt::Key_Escape) {
    if (run) stopSearch();
    return true;
  }
  if (isEnter(key) && (mods == Qt::ShiftModifier || mods == Qt::NoModifier)) {
    if (run && !overlay_->field()->text().isEmpty()) {
      if (mods == Qt::ShiftModifier) {
        actions_.process().selectPreviousTreeSearchMatch();
      } else {
        actions_.process().selectNextTreeSearchMatch();
      }
    }
    return true;
  }
  return false;
}

bool TableKeyHandler::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == overlay_->field()->lineEdit()) {
    // Accepting the override stops a window shortcut and delivers the press, which the next test
    // then handles and swallows.
    if (type == QEvent::ShortcutOverride && handleFieldKey(static_cast<QKeyEvent*>(event), false)) {
      event->accept();
      return true;
    }
    if (type == QEvent::KeyPress && handleFieldKey(static_cast<QKeyEvent*>(event), true)) {
      return true;
    }
  } else if (watched == table_.tableView()) {
    // Claim the table's keys before a window shortcut takes them; the press then reaches the view.
    if (type == QEvent::ShortcutOverride &&
        classify(*static_cast<QKeyEvent*>(event)) != Rule::none) {
      event->accept();
      return true;
    }
  } else if (watched == table_.tableView()->viewport()) {
    // A press below the rows also hands the focus to the table for good.
    if (type == QEvent::MouseButtonPress) keepFocus_ = false;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace kestrune::app
