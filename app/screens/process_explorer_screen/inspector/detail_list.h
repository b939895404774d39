#pragma once

// The inspector's labelled facts and the scrollable column that holds them. A new inspector view
// arrives with every publish, so the column keeps its widgets and updates them in place: the scroll
// position and a text selection survive a poll that changed nothing.

#include <QScrollArea>
#include <QWidget>
#include <vector>

#include "app/screens/process_explorer_screen/inspector/detail_items.h"

class QLabel;
class QVBoxLayout;

namespace kestrune::app {

// One fact: a small secondary label over its value in monospaced text that can be selected and
// copied; an empty value reads "Unknown".
class DetailRow : public QWidget {
  Q_OBJECT

 public:
  explicit DetailRow(QWidget* parent = nullptr);

  // Shows `label` and `value`; a label whose text is unchanged is not touched.
  void setContent(const QString& label, const QString& value);
  QString labelText() const;
  // The text shown for the value ("Unknown" for an empty value).
  QString valueText() const;
  QLabel* valueLabel() const { return value_; }

 protected:
  bool event(QEvent* event) override;

 private:
  void applyValue();

  QLabel* label_;
  QLabel* value_;
  QString rawValue_;
};

// A hairline between two groups of facts.
class DetailDivider : public QWidget {
  Q_OBJECT

 public:
  explicit DetailDivider(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A scrollable column of facts, banners and dividers (margin 18) that updates its widgets in place.
class DetailList : public QScrollArea {
  Q_OBJECT

 public:
  explicit DetailList(QWidget* parent = nullptr);

  // Shows `items`: widgets of the same kind are updated, others replaced, the rest hidden at the
  // end.
  void setItems(const DetailItems& items);
  const DetailItems& items() const { return items_; }

  // The widget shown for item `index` (a DetailRow, a StateBanner or a DetailDivider).
  QWidget* itemWidget(std::size_t index) const;

  // Places `widget` after the items (shown and hidden by its owner); the list takes it.
  void setTrailingWidget(QWidget* widget);

 private:
  struct Slot {
    QWidget* widget = nullptr;
    std::size_t kind = 0;
  };

  QWidget* makeWidget(const DetailItem& item) const;
  static void updateWidget(QWidget* widget, const DetailItem& item);

  QVBoxLayout* layout_;
  std::vector<Slot> slots_;
  std::size_t shown_ = 0;
  DetailItems items_;
};

}  // namespace kestrune::app
