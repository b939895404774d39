#pragma once

// A square button showing one glyph: the header's, toolbar's and rows' small buttons.

#include <functional>

#include "app/components/ks_control.h"

namespace kestrune::app {

// A glyph in a square with a rounded hover or active wash; disabled while it has no press action
// or the widget is disabled.
class KsIconButton : public KsControl {
  Q_OBJECT

 public:
  explicit KsIconButton(QWidget* parent = nullptr);

  // The glyph ("outlined/push_pin") shown normally.
  void setIcon(const QString& icon);
  // The glyph shown while active; empty means the normal one.
  void setActiveIcon(const QString& icon);
  // The text shown on hover (plain text); empty shows nothing.
  void setTooltip(const QString& text);
  // The press action; an empty one disables the button (no taps, keys, focus or hover wash).
  void setOnPressed(std::function<void()> onPressed);
  // The active look: accent glyph on the accent wash (the wash shows also when disabled).
  void setActive(bool active);
  // The square's side and the glyph's size, in logical pixels (28 and 17 unless set).
  void setSizes(int side, int iconSize);

  // The glyph drawn in the current state.
  QString currentIcon() const;
  bool isActive() const { return active_; }
  // Whether taps and keys act: a press action is set and the widget is enabled.
  bool isPressable() const { return static_cast<bool>(onPressed_) && isEnabled(); }
  // The glyph's size in logical pixels.
  int iconSize() const { return iconSize_; }
  QSize sizeHint() const override { return QSize(side_, side_); }

 protected:
  std::vector<QColor> lookColors() const override;
  void activate() override;
  bool activatable() const override { return isPressable(); }
  void paintEvent(QPaintEvent* event) override;

 private:
  QString icon_;
  QString activeIcon_;
  std::function<void()> onPressed_;
  bool active_ = false;
  int side_ = 28;
  int iconSize_ = 17;
};

// The inert filter-list glyph that stands as a popup button's face; the popup button takes the
// taps.
class KsIconButtonProxy : public KsIconButton {
  Q_OBJECT

 public:
  explicit KsIconButtonProxy(QWidget* parent = nullptr);
};

}  // namespace kestrune::app
