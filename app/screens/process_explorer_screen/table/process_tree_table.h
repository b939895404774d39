#pragma once

#include <QPointer>
#include <QStackedWidget>
#include <memory>
#include <optional>

#include "app/models/app_settings.h"
#include "app/services/process_tree_view.h"

class QLabel;

namespace kestrune::app {

class OrderLockedHint;
class PinnedProcessStrip;
class ProcessService;
class ProcessTableActions;
class ProcessTreeTableView;
class SettingsService;

// The centre of the explorer: the table of visible process rows with its pinned strip, the
// order-locked hint and the find box, or the empty text when no row is visible. Holds no process
// data: every row comes from the published tree view, every request goes out through actions().
class ProcessTreeTable : public QStackedWidget {
  Q_OBJECT

 public:
  ProcessTreeTable(ProcessService& process, SettingsService& settings, QWidget* parent = nullptr);
  ~ProcessTreeTable() override;

  // Shows a newly published tree view and the current settings together.
  void setState(ProcessTreeViewPtr view, AppSettingsPtr settings);
  // The screen's find-request counter; each new value asks for the find box.
  void setTreeSearchRequest(int request);

  // The find box's seam: placed 10 from the top and 30 from the right of the table area.
  void setTreeSearchOverlay(QWidget* overlay);
  // The object handling the table's keys (a child of the table). It goes first when the table
  // goes, before the table's parts, so it never sees their last events.
  void setKeyHandler(QObject* handler) { keyHandler_ = handler; }
  QWidget* treeSearchOverlay() const { return overlay_; }

  ProcessTreeTableView* tableView() const { return view_; }
  PinnedProcessStrip* pinnedStrip() const { return strip_; }
  OrderLockedHint* orderLockedHint() const { return hint_; }
  QLabel* emptyText() const { return empty_; }
  ProcessTableActions& actions() const { return *actions_; }
  // Whether the table area (not the empty text) is shown.
  bool showsTable() const;

  // Selects a row by pointer, chip or menu (the table takes keyboard focus first).
  void selectRow(const ProcessIdentity& identity);

 signals:
  // A new find request arrived: the find box opens.
  void treeSearchRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void apply();
  void reportHovering(bool hovering);
  void placeOverlays();
  void retranslate();

  ProcessTreeViewPtr view0_;
  AppSettingsPtr settings_;
  QLabel* empty_;
  QWidget* tablePage_;
  PinnedProcessStrip* strip_;
  QWidget* area_;
  ProcessTreeTableView* view_;
  OrderLockedHint* hint_;
  // A child made after the pages, so it outlives the view; the destructor still reports to it.
  ProcessTableActions* actions_;
  QPointer<QWidget> overlay_;
  QPointer<QObject> keyHandler_;
  bool hovering_ = false;
  int treeSearchRequest_ = 0;
};

}  // namespace kestrune::app
