#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "app/models/app_settings.h"
#include "app/screens/process_explorer_screen/column_definitions.h"
#include "app/services/process_tree_view.h"

namespace kestrune::app {

// The published tree view as a flat table: one row per visible process, one column per visible
// column. A publish with the same columns moves the row count at the tail and sends one
// dataChanged over everything; only a change of the columns resets the model.
class ProcessTreeTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // Roles beyond the display text.
  enum Role {
    // The cell's value as a number or text (pid, share, bytes, status name, ...).
    RawValueRole = Qt::UserRole + 1,
    // The row's index into the tree view's rows (an int); the delegate reads the row from the view.
    RowRole,
    // The column's identifier.
    ColumnIdRole,
  };

  explicit ProcessTreeTableModel(QObject* parent = nullptr);

  // Shows `view` with the columns and privacy mode of `settings`; texts in English or German.
  void setState(ProcessTreeViewPtr view, AppSettingsPtr settings, bool english);

  const ProcessTreeViewPtr& treeView() const { return view_; }
  const AppSettingsPtr& settings() const { return settings_; }
  const std::vector<ProcessColumn>& columns() const { return columns_; }
  bool english() const { return english_; }

  // The row at `row`, or null outside the rows.
  const ProcessTreeRow* rowAt(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The text a cell shows: formatted values, the (privacy) display name, the status label.
  static QString cellText(const ProcessTreeRow& row, QStringView columnId, bool privacyMode,
                          bool english);

 private:
  ProcessTreeViewPtr view_;
  AppSettingsPtr settings_;
  std::vector<ProcessColumn> columns_;
  bool english_ = true;
};

// The status label: the value name with its first letter upper-cased ("Running").
QString statusLabel(ProcessStatus status);

}  // namespace kestrune::app
