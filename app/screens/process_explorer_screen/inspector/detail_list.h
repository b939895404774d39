#pragma once

// The inspector's labelled facts and the scrollable column that holds them. A new inspector view
// arrives with every publish, so the column keeps its widgets and updates them in place: the scroll
// position and a text selection survive a poll that changed nothing.

#include <QScrollArea>
#include <QWidget>
#include <memory>
#include <unordered_map>
#include <vector>

#include "app/screens/process_explorer_screen/inspector/detail_items.h"
#include "app/screens/process_explorer_screen/inspector/detail_value_text.h"

class QFontMetricsF;
class QLabel;
class QVBoxLayout;

namespace kestrune::app {

// One fact: a small secondary label over its value in monospaced text that can be selected and
// copied (DetailValueText); an empty value reads "Unknown".
class DetailRow : public QWidget {
  Q_OBJECT

 public:
  explicit DetailRow(QWidget* parent = nullptr);

  // Shows `label` and `value`; a label whose text is unchanged is not touched.
  void setContent(const QString& label, const QString& value);
  QString labelText() const;
  // The text shown for the value ("Unknown" for an empty value, bounded with "…").
  QString valueText() const;
  DetailValueText* valueView() const { return value_; }

  // The fonts of the label and of the value.
  static QFont labelFont();
  static QFont valueFont();

 protected:
  bool event(QEvent* event) override;

 private:
  void applyValue();
  void applyStyles();

  QLabel* label_;
  DetailValueText* value_;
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

// A scrollable column of facts, banners and dividers (margin 18). Lists can hold thousands of rows
// and a new view arrives with every poll, so only the rows in and near the viewport have widgets;
// a row widget stays with its row while visible and is updated in place (text set only on change),
// so the scroll position and a text selection survive a poll that changed nothing.
class DetailList : public QScrollArea {
  Q_OBJECT

 public:
  explicit DetailList(QWidget* parent = nullptr);
  ~DetailList() override;

  // Shows `items`; unchanged items keep their measurements and widgets.
  void setItems(const DetailItems& items);
  const DetailItems& items() const { return items_; }

  // The widget shown for item `index` (a DetailRow, a StateBanner or a DetailDivider); rows have
  // one only while they are in or near the viewport.
  QWidget* itemWidget(std::size_t index) const;
  // How many row widgets exist (visible ones and spares).
  std::size_t rowWidgetCount() const { return rowWidgets_.size() + spareRows_.size(); }

  // Places `widget` after the items (shown and hidden by its owner); the list takes it.
  void setTrailingWidget(QWidget* widget);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int contentWidth() const;
  void calibrate(int width);
  bool fitsOneLine(const QString& shown, double room) const;
  int measure(std::size_t index, int width);
  void relayout(bool remeasure);
  void placeWidgets();
  void releaseRow(std::size_t index);

  QWidget* canvas_;
  DetailItems items_;
  std::vector<QString> shown_;  // the bounded text shown for each row's value
  std::vector<int> heights_;
  std::vector<int> tops_;
  std::vector<QWidget*> fixed_;  // the banner or divider widget of each non-row item
  std::unordered_map<std::size_t, DetailRow*> rowWidgets_;
  std::vector<DetailRow*> spareRows_;
  DetailRow* probe_;  // measures rows whose value wraps
  QWidget* trailing_ = nullptr;
  int measuredWidth_ = -1;
  int oneLineRowHeight_ = 0;
  int oneLineValueHeight_ = 0;
  double widestPlain_ = 0;
  std::unique_ptr<QFontMetricsF> valueMetrics_;
  int bottom_ = 0;
  bool relayoutPending_ = false;
};

}  // namespace kestrune::app
