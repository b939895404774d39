#pragma once

// The explorer's text button (an optional glyph and a mono label on the field surface) and the
// pinned strip's chip built on it.

#include <functional>

#include "app/components/ks_control.h"

namespace kestrune::app {

// A bordered button with a label and an optional glyph; the selected look is accent on accent wash.
class KsButton : public KsControl {
  Q_OBJECT

 public:
  explicit KsButton(QWidget* parent = nullptr);

  // The label (plain text), cut with an ellipsis when the button is narrower than it.
  void setLabel(const QString& label);
  // The glyph before the label ("outlined/speed"); empty shows none.
  void setIcon(const QString& icon);
  // The press action (taps, Enter and Space).
  void setOnPressed(std::function<void()> onPressed);
  // The selected look.
  void setSelected(bool selected);
  // The compact size: height 28 and inset 8 instead of 32 and 10.
  void setCompact(bool compact);

  QString label() const { return label_; }
  bool isSelected() const { return selected_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  std::vector<QColor> lookColors() const override;
  void activate() override;
  double glowRadius() const override { return 8; }
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  int inset() const { return compact_ ? 8 : 10; }

  QString label_;
  QString icon_;
  std::function<void()> onPressed_;
  bool selected_ = false;
  bool compact_ = false;
};

// A compact button with the push-pin glyph: one pinned process in the pinned strip.
class KsChip : public KsButton {
  Q_OBJECT

 public:
  explicit KsChip(QWidget* parent = nullptr);
};

}  // namespace kestrune::app
