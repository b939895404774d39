/*
 * Presents the published ProcessTreeView as a flat Qt table: one row per view row, one column per
 * visible column definition. setState swaps in a new view, settings and language. It resets the
 * model only when the column ids change; otherwise it reports rows added or removed at the tail
 * and one dataChanged over every cell. data answers each role either from the column definition or
 * from the view's selection, pins, search and CPU scale.
 */
#include "app/screens/process_explorer_screen/table/process_tree_table_model.h"

#include <algorithm>
#include <cmath>

namespace kestrune::app {

namespace {

// Qt counts rows as int, so a larger row count is capped at INT_MAX; a null view counts as 0.
int saturatedRowCount(const ProcessTreeViewPtr& view) {
  if (!view) return 0;
  return static_cast<int>(std::min<std::size_t>(view->rows.size(), 0x7fffffff));
}

bool sameColumnIds(const std::vector<ProcessColumn>& a, const std::vector<ProcessColumn>& b) {
  // Only the ids are compared, in order: the same columns in a new order count as different and
  // reset the model.
  return std::equal(
      a.begin(), a.end(), b.begin(), b.end(),
      [](const ProcessColumn& x, const ProcessColumn& y) { return x.columnId == y.columnId; });
}

}  // namespace

double rowHeat(const ProcessTreeRow& row, bool heatmapOn) {
  // A NaN CPU share gives no heat; 35 gives 0.35 and 250 clamps to 1.
  if (!heatmapOn || std::isnan(row.treeCpuUsage)) return 0;
  return std::clamp(row.treeCpuUsage / 100.0, 0.0, 1.0);
}

ProcessTreeTableModel::ProcessTreeTableModel(QObject* parent)
    : QAbstractTableModel(parent),
      view_(ProcessTreeView::empty()),
      settings_(AppSettings::builtIn()) {
  columns_ = visibleColumnDefinitions(*settings_);
}

void ProcessTreeTableModel::setState(ProcessTreeViewPtr view, AppSettingsPtr settings,
                                     AppLocalization language) {
  if (!view) view = ProcessTreeView::empty();
  if (!settings) settings = AppSettings::builtIn();
  std::vector<ProcessColumn> columns = visibleColumnDefinitions(*settings);
  const CellTextOptions textOptions{.privacyMode = settings->privacyMode, .language = language};
  if (!sameColumnIds(columns, columns_)) {
    // Every field is swapped between begin and end, so views never see new columns with an old
    // view.
    beginResetModel();
    view_ = std::move(view);
    settings_ = std::move(settings);
    columns_ = std::move(columns);
    textOptions_ = textOptions;
    endResetModel();
    return;
  }
  // The header labels depend only on the language.
  const bool headerChanged = textOptions.language != textOptions_.language;
  const int oldRows = saturatedRowCount(view_);
  const int newRows = saturatedRowCount(view);
  // Rows change at the tail only: 10 to 13 inserts rows 10 to 12, and 13 to 10 removes them. The
  // rows that stay are refreshed by the dataChanged below.
  if (newRows > oldRows) {
    beginInsertRows({}, oldRows, newRows - 1);
    view_ = std::move(view);
    endInsertRows();
  } else if (newRows < oldRows) {
    beginRemoveRows({}, newRows, oldRows - 1);
    view_ = std::move(view);
    endRemoveRows();
  } else {
    view_ = std::move(view);
  }
  settings_ = std::move(settings);
  textOptions_ = textOptions;
  if (newRows > 0 && !columns_.empty()) {
    // One signal covers every remaining row and column, because any cell's content may have moved.
    emit dataChanged(index(0, 0), index(newRows - 1, static_cast<int>(columns_.size()) - 1));
  }
  if (headerChanged && !columns_.empty()) {
    emit headerDataChanged(Qt::Horizontal, 0, static_cast<int>(columns_.size()) - 1);
  }
}

const ProcessTreeRow* ProcessTreeTableModel::rowAt(int row) const {
  if (row < 0 || row >= saturatedRowCount(view_)) return nullptr;
  const ProcessTreeRow& found = view_->rows[static_cast<std::size_t>(row)];
  // A row without a record reads as no row, so data returns nothing for it.
  return found.record ? &found : nullptr;
}

int ProcessTreeTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : saturatedRowCount(view_);
}

int ProcessTreeTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant ProcessTreeTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.column() >= static_cast<int>(columns_.size())) return {};
  const ProcessTreeRow* row = rowAt(index.row());
  if (row == nullptr) return {};
  const ProcessColumn& column = columns_[static_cast<std::size_t>(index.column())];
  switch (role) {
    case Qt::DisplayRole:
      return column.displayText(*row, textOptions_);
    case RawValueRole:
      return column.rawValue(*row);
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(column.alignment());
    case RowRole:
      return QVariant::fromValue(row);
    case ColumnIdRole:
      return QString(column.columnId);
    case PainterRole:
      return QVariant::fromValue(column.painter);
    case SelectedRole:
      return view_->selectedIdentity == row->identity;
    case PinnedRole:
      return view_->pinnedIdentities.contains(row->identity);
    case HeatRole:
      return rowHeat(*row, settings_->rowHeatmap);
    case SearchMatchRole: {
      // Only columns the search matched get a range; it is searched in the shown text, so it
      // indexes the display string.
      if (!row->matchedColumnIds.contains(column.searchColumn)) return {};
      const auto range = firstSearchMatch(column.displayText(*row, textOptions_), view_->treeSearch,
                                          view_->searchOptions);
      return range ? QVariant::fromValue(*range) : QVariant();
    }
    case TreeCpuScaleRole:
      return view_->treeCpuScale;
    default:
      return {};
  }
}

QVariant ProcessTreeTableModel::headerData(int section, Qt::Orientation orientation,
                                           int role) const {
  // The vertical header and out-of-range sections have no data.
  if (orientation != Qt::Horizontal || section < 0 ||
      section >= static_cast<int>(columns_.size())) {
    return {};
  }
  const ProcessColumn& column = columns_[static_cast<std::size_t>(section)];
  if (role == Qt::DisplayRole) return column.label(textOptions_.language);
  if (role == ColumnIdRole) return QString(column.columnId);
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(column.alignment());
  return {};
}

Qt::ItemFlags ProcessTreeTableModel::flags(const QModelIndex& index) const {
  // Cells are enabled but not selectable: the selected row comes from the view's selectedIdentity
  // through SelectedRole.
  return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

}  // namespace kestrune::app
