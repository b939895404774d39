#pragma once

// One figure of the inspector's overview: an upper-case label over a large monospaced value.

#include <QWidget>

namespace kestrune::app {

class ElidedLabel;

// A card with its label in the eyebrow style and its value large and bold, in the warning colour
// when flagged; both are cut with an ellipsis when the card is narrow.
class InspectorMetricCard : public QWidget {
  Q_OBJECT

 public:
  explicit InspectorMetricCard(QWidget* parent = nullptr);

  // Shows `label` (drawn upper case), `value` and the warning flag; unchanged texts are not
  // touched.
  void setContent(const QString& label, const QString& value, bool warning);
  QString labelText() const;
  QString valueText() const;
  bool isWarning() const { return warning_; }
  // The colour the value is drawn in.
  QColor valueColour() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  ElidedLabel* label_;
  ElidedLabel* value_;
  bool warning_ = false;
};

}  // namespace kestrune::app
