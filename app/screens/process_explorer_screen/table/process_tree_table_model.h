#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "app/models/app_settings.h"
#include "app/screens/process_explorer_screen/column_definitions.h"
#include "app/screens/process_explorer_screen/table/search_highlight.h"
#include "app/services/process_tree_view.h"

namespace kestrune::app {

// The published tree view as a flat table: one row per visible process, one column per visible
// column. A publish with the same columns moves the row count at the tail and sends one
// dataChanged over everything; only a change of the columns resets the model.
//
// Everything a view paints comes through the roles below, so a proxy or a second view can sit
// between this model and the row delegate. A `RowRole` pointer stays valid until the next
// `setState`; a view reads it while painting and never keeps it.
class ProcessTreeTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // Roles beyond the display text (Qt::DisplayRole) and the alignment (Qt::TextAlignmentRole).
  enum Role {
    // The cell's value as a number or text (pid, share, bytes, status name, ...), ordered as the
    // service sorts its column.
    RawValueRole = Qt::UserRole + 1,
    // The row's data: a `const ProcessTreeRow*`.
    RowRole,
    // The column's identifier.
    ColumnIdRole,
    // How the cell is painted: a `CellPainter`.
    PainterRole,
    // Whether the row is the selected one (a bool).
    SelectedRole,
    // Whether the row is pinned (a bool).
    PinnedRole,
    // The row's heat map share, 0..1; 0 with the heat map off (a double).
    HeatRole,
    // The part of the display text the tree search matched: a `TextRange`, or no value.
    SearchMatchRole,
    // The vertical scale every row's sparkline shares (a double).
    TreeCpuScaleRole,
  };

  explicit ProcessTreeTableModel(QObject* parent = nullptr);

  // Shows `view` with the columns and privacy mode of `settings`; texts in English or German.
  void setState(ProcessTreeViewPtr view, AppSettingsPtr settings, AppLocalization language);

  const ProcessTreeViewPtr& treeView() const { return view_; }
  const AppSettingsPtr& settings() const { return settings_; }
  const std::vector<ProcessColumn>& columns() const { return columns_; }

  // The row at `row`, or null outside the rows.
  const ProcessTreeRow* rowAt(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  ProcessTreeViewPtr view_;
  AppSettingsPtr settings_;
  std::vector<ProcessColumn> columns_;
  CellTextOptions textOptions_;
};

// The heat of a row: its subtree CPU share over one core, clamped to 0..1; 0 with the heat map off.
double rowHeat(const ProcessTreeRow& row, bool heatmapOn);

}  // namespace kestrune::app
