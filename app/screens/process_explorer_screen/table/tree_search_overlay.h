#pragma once

#include <QWidget>

class QLabel;

namespace kestrune::app {

class KsIconButton;
class KsSearchField;

// The floating find box over the table: the search field, the hit counter and the previous, next
// and clear buttons. It holds no state of its own; TableKeyHandler fills and drives it.
class TreeSearchOverlay : public QWidget {
  Q_OBJECT

 public:
  explicit TreeSearchOverlay(QWidget* parent = nullptr);

  KsSearchField* field() const { return field_; }
  QLabel* counter() const { return counter_; }
  KsIconButton* previousButton() const { return previous_; }
  KsIconButton* nextButton() const { return next_; }
  KsIconButton* clearButton() const { return clear_; }

  // Shows the selected hit's position (0 when the selection is no hit) and the number of hits.
  void setMatches(qint64 index, qint64 count);

  QSize sizeHint() const override { return QSize(330, 34); }

  // The counter's narrowest width; it grows with its text.
  static constexpr int kCounterMinimumWidth = 52;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();
  void applyLook();
  void fitCounter();

  KsSearchField* field_;
  QLabel* counter_;
  KsIconButton* previous_;
  KsIconButton* next_;
  KsIconButton* clear_;
  qint64 count_ = 0;
  // Room on each side of the counter's text.
  static constexpr int kCounterPadding = 3;
};

}  // namespace kestrune::app
