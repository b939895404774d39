#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QStyledItemDelegate>
#include <optional>

#include "app/models/process_identity.h"
#include "app/screens/process_explorer_screen/table/cell_text_cache.h"
#include "app/screens/process_explorer_screen/table/sparkline_painter.h"
#include "app/services/process_tree_view.h"
#include "app/theme/app_theme_data.h"

namespace kestrune::app {

// Where the parts of a name cell sit, for painting and for hit tests.
struct NameCellLayout {
  QRectF marker;
  QRectF expander;
  // From the icon to the sparkline; a double-click here focuses the subtree.
  QRectF nameArea;
  QRectF icon;
  QRectF text;
  QRectF count;
  QRectF sparkline;
  QRectF pin;
};

// What the view knows about rows beyond the tree view: the hovered row and the spawned rows'
// entry slides (started the first time such a row is painted, with motion only).
struct RowVisualState {
  // The small buttons of a name cell.
  enum class Button { none, expander, pin };

  std::optional<ProcessIdentity> hovered;
  // The button of the hovered row under the pointer, and whether it is held down.
  Button hoveredButton = Button::none;
  bool buttonPressed = false;
  bool motionEnabled = true;
  // The palette of the frame being painted, taken once per frame by the view.
  std::optional<KestrunePalette> palette;
  QElapsedTimer clock;
  QHash<ProcessIdentity, qint64> spawnSlideStartMs;

  // The downward offset of a spawned row now (6 px easing to 0 over the motion time), starting its
  // slide when this is the first time it is asked.
  double spawnOffset(const ProcessIdentity& identity);
  // Whether a slide is still running.
  bool hasRunningSlides() const;
  // Forgets slides of rows that are no longer spawned in `view`.
  void pruneSlides(const ProcessTreeView& view);
};

// Paints every cell of the process table from the model's roles: the background (selection,
// search hit, heat, hover), the name cell, metric bars, the status dot and plain values. It reads
// the row, texts and flags through the index, so a proxy model may sit between it and the table
// model.
class ProcessRowDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit ProcessRowDelegate(RowVisualState& visual, QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

  // The background of a data cell: selection, else search hit, else heat; hover blended over it.
  static QColor cellBackground(const KestrunePalette& palette, bool selected, bool searchHit,
                               double heat, bool hovered);
  // The parts of a name cell at `depth` in `cell`; `countWidth` is 0 without a descendant count.
  static NameCellLayout nameCellLayout(const QRectF& cell, std::int64_t depth, double countWidth);
  // The name cell's layout for a row (its descendant count measured in the count font).
  static NameCellLayout nameCellLayoutFor(const QRectF& cell, const ProcessTreeRow& row);

  // The rows' sparklines as last drawn.
  const SparklineCache& sparklines() const { return sparklines_; }
  // The cells' texts as last laid out.
  const CellTextCache& texts() const { return texts_; }

 private:
  // The row an index shows, or null.
  static const ProcessTreeRow* rowOf(const QModelIndex& index);
  void paintNameCell(QPainter& painter, const QRectF& cell, const QModelIndex& index,
                     const ProcessTreeRow& row, const QString& name, const KestrunePalette& palette,
                     bool selected, qreal dpr) const;

  RowVisualState& visual_;
  mutable SparklineCache sparklines_;
  mutable CellTextCache texts_;
};

}  // namespace kestrune::app
