#pragma once

#include <QHeaderView>
#include <QPixmap>
#include <QPointer>
#include <QVariantAnimation>
#include <optional>

#include "app/models/app_settings.h"

class QMenu;

namespace kestrune::app {

class ProcessTableActions;
class ProcessTreeTable;

// Builds the column menu: a tick item per column in the default order ("name" disabled), then
// "Show All Columns" and "Reset Column Order"; each sends a new visible list through `actions`,
// which outlive the menu.
QMenu* buildColumnContextMenu(QWidget* parent, const AppSettings& settings,
                              ProcessTableActions& actions);

// The table's header row: labels with the sort arrow on a hover plate (a click sorts), an 8-px
// strip at each cell's right edge that resizes (a double-click forgets the width), drag and drop
// along the header's line to move a column before another, and the column menu on a secondary
// click.
class ProcessTableHeader : public QHeaderView {
  Q_OBJECT

 public:
  static constexpr int kResizeStrip = 8;
  static constexpr int kDragHeight = 34;

  explicit ProcessTableHeader(ProcessTreeTable& table);
  ~ProcessTableHeader() override;

  // The column identifier of a logical section, empty when out of range.
  QString columnIdAt(int logicalIndex) const;
  // Places `draggedId` before the column of `targetId` (nothing when they are the same column).
  void dropColumn(const QString& draggedId, const QString& targetId);
  // The image a dragged header shows: its button at the column's default width on a raised plate.
  QPixmap dragImage(const QString& columnId) const;
  // Whether `pos` (viewport coordinates) lies on a cell's resize strip; gives its logical index.
  std::optional<int> resizeStripAt(const QPoint& pos) const;

  // Marks a drag in progress (the source fades) and the cell under it (a line at its left edge).
  void setDragState(const QString& draggedId, const QString& targetId);
  QString draggedColumnId() const { return dragged_; }
  QString dropTargetColumnId() const { return dropTarget_; }
  // The dragged header's image while a column is dragged, null otherwise. It moves with the
  // pointer along the header's line only, held where the pointer grabbed it.
  QWidget* dragFeedback() const { return feedback_; }
  // The angle the sort arrow is drawn at (0 up, 180 down).
  double arrowAngle() const { return arrowAngle_; }
  // How strongly the hover plate of a logical section shows now, 0 (none) to 1 (full).
  double hoverLevel(int logicalIndex) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void paintCell(QPainter& painter, int logicalIndex, const QRect& rect) const;
  // `plate` is the hover plate's strength, 0 to 1.
  void paintButton(QPainter& painter, const QRect& rect, const QString& columnId,
                   double plate) const;
  // Moves the hover plate to a logical section (-1: none), fading the old one out.
  void setHovered(int logicalIndex);
  bool isSorted(const QString& columnId, bool* ascending) const;
  void followSortDirection();
  void startDrag(const QString& columnId);
  // Moves the dragged image and the drop mark to the pointer's x (viewport coordinates).
  void moveDrag(int x);
  // Ends a drag; with `drop`, the column lands before the one under `x`.
  void endDrag(bool drop, int x);
  QString targetAt(const QPoint& pos) const;
  // Lights the cell under the pointer, or none when the pointer is elsewhere (after a menu).
  void followPointer();

  ProcessTreeTable& table_;
  int hovered_ = -1;
  int unhovered_ = -1;
  double hoverIn_ = 0;
  double hoverOut_ = 0;
  double hoverOutFrom_ = 0;
  QVariantAnimation hoverFade_;
  int pressed_ = -1;
  QPoint pressPos_;
  int resizing_ = -1;
  int resizeStartX_ = 0;
  int resizeStartWidth_ = 0;
  QString dragged_;
  QString dropTarget_;
  QPointer<QWidget> feedback_;
  int grabOffset_ = 0;
  double arrowAngle_ = 0;
  std::optional<bool> lastAscending_;
  QVariantAnimation arrowTurn_;
};

}  // namespace kestrune::app
