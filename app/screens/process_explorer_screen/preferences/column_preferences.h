#pragma once

#include <QScrollArea>
#include <QStringList>
#include <functional>
#include <vector>

class QCheckBox;
class QLabel;

namespace kestrune::app {

class KsIconButton;

// The column list of the preferences: one row per column in the default order, with a check box
// showing or hiding it and buttons moving it earlier or later in the table.
class ColumnPreferences : public QWidget {
  Q_OBJECT

 public:
  explicit ColumnPreferences(QWidget* parent = nullptr);

  // Shows the stored visible columns (normalised here).
  void setVisibleColumns(const QStringList& visibleColumns);
  // Called with the new visible list on every edit.
  void setOnChanged(std::function<void(QStringList)> onChanged) {
    onChanged_ = std::move(onChanged);
  }

  QCheckBox* checkBoxAt(int row) const { return rows_.at(static_cast<size_t>(row)).check; }
  KsIconButton* earlierButtonAt(int row) const {
    return rows_.at(static_cast<size_t>(row)).earlier;
  }
  KsIconButton* laterButtonAt(int row) const { return rows_.at(static_cast<size_t>(row)).later; }
  QScrollArea* scrollArea() const { return scroll_; }
  QLabel* heading() const { return heading_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  struct Row {
    QString columnId;
    QCheckBox* check;
    KsIconButton* earlier;
    KsIconButton* later;
  };

  void retranslate();
  void applyTextStyles();
  void send(QStringList columns);

  QLabel* heading_;
  QScrollArea* scroll_;
  std::vector<Row> rows_;
  QStringList visible_;
  std::function<void(QStringList)> onChanged_;
};

}  // namespace kestrune::app
