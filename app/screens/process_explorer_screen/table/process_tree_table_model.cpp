#include "app/screens/process_explorer_screen/table/process_tree_table_model.h"

#include "app/screens/process_explorer_screen/display_formatting.h"

namespace kestrune::app {

namespace {

int saturatedRowCount(const ProcessTreeViewPtr& view) {
  if (!view) return 0;
  return static_cast<int>(std::min<std::size_t>(view->rows.size(), 0x7fffffff));
}

bool sameColumnIds(const std::vector<ProcessColumn>& a, const std::vector<ProcessColumn>& b) {
  return std::equal(
      a.begin(), a.end(), b.begin(), b.end(),
      [](const ProcessColumn& x, const ProcessColumn& y) { return x.columnId == y.columnId; });
}

QVariant rawValue(const ProcessTreeRow& row, QStringView id) {
  const ProcessRecord& r = *row.record;
  if (id == u"name") return r.name;
  if (id == u"pid") return QVariant::fromValue<qint64>(r.pid);
  if (id == u"cpu") return r.cpuUsage;
  if (id == u"treeCpu") return row.treeCpuUsage;
  if (id == u"gpu") return r.gpuUsage;
  if (id == u"treeGpu") return row.treeGpuUsage;
  if (id == u"memory") return QVariant::fromValue<qint64>(r.rssBytes);
  if (id == u"treeMemory") return QVariant::fromValue<qint64>(row.treeRssBytes);
  if (id == u"networkIn") return r.networkInBytesPerSecond;
  if (id == u"networkOut") return r.networkOutBytesPerSecond;
  if (id == u"treeNetworkIn") return row.treeNetworkInBytesPerSecond;
  if (id == u"treeNetworkOut") return row.treeNetworkOutBytesPerSecond;
  if (id == u"startTime") return QVariant::fromValue<qint64>(r.startTimeUnixMs);
  if (id == u"status") return valueName(r.status);
  if (id == u"uid") return QVariant::fromValue<qint64>(r.uid);
  return {};
}

}  // namespace

QString statusLabel(ProcessStatus status) {
  QString name = valueName(status);
  if (!name.isEmpty()) name[0] = name[0].toUpper();
  return name;
}

ProcessTreeTableModel::ProcessTreeTableModel(QObject* parent)
    : QAbstractTableModel(parent),
      view_(ProcessTreeView::empty()),
      settings_(AppSettings::builtIn()) {
  columns_ = visibleColumnDefinitions(*settings_);
}

void ProcessTreeTableModel::setState(ProcessTreeViewPtr view, AppSettingsPtr settings,
                                     bool english) {
  if (!view) view = ProcessTreeView::empty();
  if (!settings) settings = AppSettings::builtIn();
  std::vector<ProcessColumn> columns = visibleColumnDefinitions(*settings);
  if (!sameColumnIds(columns, columns_)) {
    beginResetModel();
    view_ = std::move(view);
    settings_ = std::move(settings);
    columns_ = std::move(columns);
    english_ = english;
    endResetModel();
    return;
  }
  const bool headerChanged = english != english_;
  const int oldRows = saturatedRowCount(view_);
  const int newRows = saturatedRowCount(view);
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
  english_ = english;
  if (newRows > 0 && !columns_.empty()) {
    emit dataChanged(index(0, 0), index(newRows - 1, static_cast<int>(columns_.size()) - 1));
  }
  if (headerChanged && !columns_.empty()) {
    emit headerDataChanged(Qt::Horizontal, 0, static_cast<int>(columns_.size()) - 1);
  }
}

const ProcessTreeRow* ProcessTreeTableModel::rowAt(int row) const {
  if (row < 0 || row >= saturatedRowCount(view_)) return nullptr;
  const ProcessTreeRow& found = view_->rows[static_cast<std::size_t>(row)];
  return found.record ? &found : nullptr;
}

int ProcessTreeTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : saturatedRowCount(view_);
}

int ProcessTreeTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QString ProcessTreeTableModel::cellText(const ProcessTreeRow& row, QStringView id, bool privacyMode,
                                        bool english) {
  const ProcessRecord& r = *row.record;
  if (id == u"name") {
    return processDisplayName(r, privacyMode,
                              english ? AppLocalization::english : AppLocalization::german);
  }
  if (id == u"pid") return QString::number(r.pid);
  if (id == u"cpu") return formatPercent(r.cpuUsage);
  if (id == u"treeCpu") return formatPercent(row.treeCpuUsage);
  if (id == u"gpu") return formatPercent(r.gpuUsage);
  if (id == u"treeGpu") return formatPercent(row.treeGpuUsage);
  if (id == u"memory") return formatBytes(r.rssBytes);
  if (id == u"treeMemory") return formatBytes(row.treeRssBytes);
  if (id == u"networkIn") return formatRate(r.networkInBytesPerSecond);
  if (id == u"networkOut") return formatRate(r.networkOutBytesPerSecond);
  if (id == u"treeNetworkIn") return formatRate(row.treeNetworkInBytesPerSecond);
  if (id == u"treeNetworkOut") return formatRate(row.treeNetworkOutBytesPerSecond);
  if (id == u"startTime") return formatUnixMs(r.startTimeUnixMs);
  if (id == u"status") return statusLabel(r.status);
  if (id == u"uid") return QString::number(r.uid);
  return {};
}

QVariant ProcessTreeTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.column() >= static_cast<int>(columns_.size())) return {};
  const ProcessTreeRow* row = rowAt(index.row());
  if (row == nullptr) return {};
  const ProcessColumn& column = columns_[static_cast<std::size_t>(index.column())];
  switch (role) {
    case Qt::DisplayRole:
      return cellText(*row, QString(column.columnId), settings_->privacyMode, english_);
    case RawValueRole:
      return rawValue(*row, QString(column.columnId));
    case RowRole:
      return index.row();
    case ColumnIdRole:
      return QString(column.columnId);
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::AlignVCenter |
                                 (column.isNumeric ? Qt::AlignRight : Qt::AlignLeft));
    default:
      return {};
  }
}

QVariant ProcessTreeTableModel::headerData(int section, Qt::Orientation orientation,
                                           int role) const {
  if (orientation != Qt::Horizontal || section < 0 ||
      section >= static_cast<int>(columns_.size())) {
    return {};
  }
  const ProcessColumn& column = columns_[static_cast<std::size_t>(section)];
  if (role == Qt::DisplayRole) return columnLabel(english_, QString(column.columnId));
  if (role == ColumnIdRole) return QString(column.columnId);
  if (role == Qt::TextAlignmentRole) {
    return QVariant::fromValue(Qt::AlignVCenter |
                               (column.isNumeric ? Qt::AlignRight : Qt::AlignLeft));
  }
  return {};
}

Qt::ItemFlags ProcessTreeTableModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

}  // namespace kestrune::app
