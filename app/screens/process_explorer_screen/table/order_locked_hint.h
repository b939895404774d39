#pragma once

#include <QWidget>

namespace kestrune::app {

// The badge that says the live order is held while the pointer is over the tree. It lets every
// click through to the table; the table shows its tooltip when the pointer rests on it.
class OrderLockedHint : public QWidget {
 public:
  explicit OrderLockedHint(QWidget* parent = nullptr);

  QSize sizeHint() const override;
  // The tooltip text in the widget's language.
  QString toolTipText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QString label() const;
};

}  // namespace kestrune::app
