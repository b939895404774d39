/*
 * Builds, opens and places the context menu for a process row. installProcessRowMenu listens for
 * the view's rowMenuRequested signal. It finds the requested identity in the current tree snapshot
 * and passes that row, its pin state and the privacy setting to buildProcessContextMenu. Every
 * entry captures what it needs by value and calls into ProcessTableActions, so a signal entry only
 * calls requestSignal and nothing is sent from here. The menu deletes itself when closed.
 * menuPositionBeside moves the popup only when a keyboard-opened menu would run past the bottom of
 * the screen.
 */
#include "app/screens/process_explorer_screen/table/process_row_menu.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QScreen>

#include "app/components/ks_menu.h"
#include "app/l10n/l10n.h"
#include "app/screens/process_explorer_screen/table/process_table_actions.h"
#include "app/screens/process_explorer_screen/table/process_tree_table.h"
#include "app/screens/process_explorer_screen/table/process_tree_table_view.h"
#include "app/services/process_service.h"
#include "app/theme/icons.h"
#include "app/theme/theme_context.h"
#include "app/utils/bounded_text.h"

namespace kestrune::app {
namespace {

// Does nothing when the application has no clipboard.
void copyText(const QString& text) {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

// The action is connected with the menu as its context, so the connection is dropped together with
// the menu. A disabled entry is still added and shows greyed out. A named icon is tinted with the
// secondary text colour at 16 px and the menu's device pixel ratio.
QAction* addEntry(KsMenu* menu, const QString& title, std::function<void()> action,
                  bool disabled = false, const char* icon = nullptr) {
  QAction* entry = menu->addAction(title);
  if (icon) {
    const QColor color = paletteFor(menu).textSecondary;
    entry->setIcon(
        QIcon(iconPixmap(QString::fromLatin1(icon), color, 16, menu->devicePixelRatioF())));
  }
  entry->setEnabled(!disabled);
  QObject::connect(entry, &QAction::triggered, menu, std::move(action));
  return entry;
}

}  // namespace

KsMenu* buildProcessContextMenu(QWidget* parent, const ProcessTreeRow& row, bool pinned,
                                bool privacyMode, ProcessTableActions& actions) {
  auto* menu = new KsMenu(parent);
  menu->setObjectName(QStringLiteral("processContextMenu"));
  // The identity and the texts below are copied into the lambdas, so no entry refers to `row`
  // after this function returns.
  const ProcessIdentity id = row.identity;
  const bool terminated = row.changeMarker == ProcessChangeMarker::terminated;
  const ProcessRecord empty;
  // A row without a record reads from a default record, which avoids dereferencing null for the
  // pid, name, path and status used below.
  const ProcessRecord& record = row.record ? *row.record : empty;
  ProcessTableActions* to = &actions;
  // Each signal entry gets its own closure holding the actions pointer, the identity and the
  // signal, so triggering it only calls requestSignal.
  const auto signal = [to, id](ProcessSignal sent) {
    return [to, id, sent] { to->requestSignal(sent, id); };
  };

  addEntry(menu,
           pinned ? tx(parent, "Unpin Process", "Prozess lösen")
                  : tx(parent, "Pin Process", "Prozess anheften"),
           [to, id] { to->process().togglePin(id); });
  menu->addSeparator();
  addEntry(
      menu, tx(parent, "Focus Subtree", "Teilbaum fokussieren"),
      [to, id] { to->process().focusSubtree(id); }, terminated);
  // The subtree entries act on the selected row: the row was selected as the menu opened.
  addEntry(
      menu, tx(parent, "Expand Subtree", "Teilbaum ausklappen"),
      [to] { to->process().expandSelectedSubtree(); }, !row.hasChildren);
  addEntry(
      menu, tx(parent, "Collapse Subtree", "Teilbaum einklappen"),
      [to] { to->process().collapseSelectedSubtree(); }, !row.hasChildren);
  menu->addSeparator();
  // All four signal entries are disabled for a terminated row. Only one of resume and suspend
  // appears: resume when the record's status is stopped, suspend otherwise.
  addEntry(menu, tx(parent, "Terminate Process", "Prozess beenden"),
           signal(ProcessSignal::terminate), terminated, "outlined/stop_circle");
  QAction* kill = addEntry(menu, tx(parent, "Force Kill Process", "Prozess sofort beenden"),
                           signal(ProcessSignal::kill), terminated, "outlined/dangerous");
  KsMenu::setDestructive(kill, true);
  if (record.status == ProcessStatus::stopped) {
    addEntry(menu, tx(parent, "Resume Process", "Prozess fortsetzen"),
             signal(ProcessSignal::resume), terminated, "outlined/play_circle");
  } else {
    addEntry(menu, tx(parent, "Suspend Process", "Prozess anhalten"),
             signal(ProcessSignal::suspend), terminated, "outlined/pause_circle");
  }
  menu->addSeparator();
  // The PID text is formatted once and captured, so the copied value is the one shown in the
  // title.
  const QString pid = QString::number(record.pid);
  addEntry(menu, tx(parent, "Copy PID %1", "PID %1 kopieren").arg(pid), [pid] { copyText(pid); });
  const QString name = record.name;
  QString nameTitle;
  // In privacy mode the title leaves the name out, but the entry still copies the name. The path
  // entry is disabled in that mode and also when the path is empty.
  if (privacyMode) {
    nameTitle = tx(parent, "Copy Process Name", "Prozessname kopieren");
  } else {
    // The name is isolated so its direction marks cannot turn the words around, and its "&" is
    // doubled so it never becomes the entry's shortcut.
    nameTitle =
        tx(parent, "Copy %1", "%1 kopieren").arg(isolatedMenuText(name, kShownNameClusters));
  }
  addEntry(menu, nameTitle, [name] { copyText(name); });
  const QString path = record.executablePath;
  addEntry(
      menu, tx(parent, "Copy Executable Path", "Ausführbaren Pfad kopieren"),
      [path] { copyText(path); }, privacyMode || path.isEmpty());
  return menu;
}

void installProcessRowMenu(ProcessTreeTable& table) {
  ProcessTreeTableView* view = table.tableView();
  QObject::connect(view, &ProcessTreeTableView::rowMenuRequested, &table,
                   [&table, view](const ProcessIdentity& identity, const QPoint& globalPos,
                                  const QRect& globalRow) {
                     // Looks the row up in the snapshot current when the request arrives. With no
                     // tree, or an identity not among its rows, no menu opens.
                     const ProcessTreeViewPtr& tree = view->tableModel().treeView();
                     const AppSettingsPtr& settings = view->tableModel().settings();
                     if (!tree) return;
                     for (const ProcessTreeRow& row : tree->rows) {
                       if (row.identity != identity) continue;
                       KsMenu* menu = buildProcessContextMenu(
                           view, row, tree->pinnedIdentities.contains(identity),
                           settings && settings->privacyMode, table.actions());
                       // A new menu is built for each request, and this attribute makes it delete
                       // itself once it closes.
                       menu->setAttribute(Qt::WA_DeleteOnClose);
                       menu->popup(menuPositionBeside(globalPos, globalRow, menu->sizeHint()));
                       return;
                     }
                   });
}

QPoint menuPositionBeside(const QPoint& globalPos, const QRect& globalRow, const QSize& menu) {
  // An empty row rectangle marks a menu opened by a click, which stays at the pointer.
  if (globalRow.isEmpty()) return globalPos;
  const QScreen* screen = QGuiApplication::screenAt(globalPos);
  if (screen == nullptr) return globalPos;
  const QRect area = screen->availableGeometry();
  // Qt would push a menu that does not fit below up over the row; put it above the row instead.
  if (globalPos.y() + menu.height() > area.bottom() + 1 &&
      globalRow.top() - menu.height() >= area.top()) {
    return {globalPos.x(), globalRow.top() - menu.height()};
  }
  return globalPos;
}

}  // namespace kestrune::app
