#pragma once

#include <QTableView>
#include <functional>
#include <memory>
#include <optional>

#include "app/models/process_identity.h"
#include "app/screens/process_explorer_screen/table/process_row_delegate.h"
#include "app/screens/process_explorer_screen/table/process_tree_table_model.h"
#include "app/utils/queued_once.h"

namespace kestrune::app {

class ProcessTableActions;

// The grid of process rows. Selection, hover and pins are painted from the tree view and the
// hovered identity (the view's own selection is off); presses, hover, scrolling and reveals are
// reported through the table's actions.
class ProcessTreeTableView : public QTableView {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 37;
  static constexpr int kHeaderHeight = 30;

  // `actions` outlives the view.
  explicit ProcessTreeTableView(ProcessTableActions& actions, QWidget* parent = nullptr);

  ProcessTreeTableModel& tableModel() { return model_; }
  RowVisualState& visualState() { return visual_; }

  // Shows a newly published tree view with `settings`; keeps hover, scroll position and focus.
  void setState(ProcessTreeViewPtr view, AppSettingsPtr settings, AppLocalization language);

  // Installs the column header (its height is set to 30); the view starts with a plain one.
  void installHeader(QHeaderView* header);

  // The keyboard seam: the handler sees every key press first and returns whether it used it.
  void setKeyHandler(std::function<bool(QKeyEvent*)> handler) { keyHandler_ = std::move(handler); }

  // Selects a row by pointer, chip or menu: gives the table keyboard focus, then selects.
  void selectRow(const ProcessIdentity& identity);

  // Brings the selected row into view after the current event; `resetRetryCount` restarts the
  // four retries a reveal gets while the view has no size yet.
  void scheduleRevealSelectedRow(bool resetRetryCount = false);

  // Whether the row of `identity` is wholly inside the viewport at the current scroll position;
  // true while the view has no size yet, so a reveal waiting for the first layout still runs.
  bool isRowInView(const ProcessIdentity& identity) const;

  // Stores a dragged width (clamped) or removes a stored one, as the header asks.
  void resizeColumn(const QString& columnId, double width);
  void resetColumnWidth(const QString& columnId);

  // Lays out the columns: fixed widths from the settings, the unset name column flexible.
  void applyColumnWidths();

  const std::optional<ProcessIdentity>& hoveredIdentity() const { return visual_.hovered; }

 signals:
  // The row menu is asked for (a secondary click on a row, which is selected first, or the Menu
  // key or Shift+F10 for the selected row): the seam for the row menu. From the keyboard,
  // `globalRow` is the row's rectangle on the screen, which the menu opens beside (below it, or
  // above it where there is no room below); from a click it is empty and the menu opens at the
  // pointer.
  void rowMenuRequested(const ProcessIdentity& identity, const QPoint& globalPos,
                        const QRect& globalRow);
  // A row is being selected by pointer (a row, a chip, a rail entry, the row menu): emitted before
  // the table takes the focus, so the find box's field lets go of it.
  void pointerSelection();
  // Emitted after a reveal scrolled (tests watch it).
  void revealed(int offset);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // The hit parts of a name cell.
  enum class Part { none, expander, pin, nameArea, other };

  struct Hit {
    const ProcessTreeRow* row = nullptr;
    Part part = Part::none;
  };

  Hit hitAt(const QPoint& pos) const;
  // Hovers the row and name-cell button at `pos` in the viewport.
  void hoverAt(const QPoint& pos);
  // Rows move under a still pointer when rows come and go or the view scrolls: the hover goes to
  // the row now under the pointer.
  void followPointer();
  void setHoveredRow(const std::optional<ProcessIdentity>& identity);
  // The name-cell button under the pointer (of `row`, the hovered row) and whether it is held.
  void setHoveredButton(const ProcessTreeRow* row, Part part, bool pressed);
  void updateRowOf(const ProcessIdentity& identity);
  void revealSelectedRow();
  void markInteraction();
  std::optional<int> rowOf(const ProcessIdentity& identity) const;

  ProcessTableActions& actions_;
  ProcessTreeTableModel model_;
  RowVisualState visual_;
  ProcessRowDelegate delegate_;
  std::function<bool(QKeyEvent*)> keyHandler_;
  QueuedOnce revealLater_{this, [this] { revealSelectedRow(); }};
  int revealRetryCount_ = 0;
  bool applyingWidths_ = false;
  bool takenFirstFocus_ = false;
  bool inWheel_ = false;
  // The press that may end on an expander or pin: the row and the part pressed.
  std::optional<ProcessIdentity> pressedIdentity_;
  Part pressedPart_ = Part::none;
};

}  // namespace kestrune::app
