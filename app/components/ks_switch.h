#pragma once

// The painted on/off switch of the preferences rows.

#include <functional>

#include "app/components/ks_control.h"

namespace kestrune::app {

// A rounded track with a sliding thumb: accent while on, the field surface while off.
class KsSwitch : public KsControl {
  Q_OBJECT

 public:
  explicit KsSwitch(QWidget* parent = nullptr);

  // The shown value (does not call on-toggled).
  void setChecked(bool checked);
  // Called with the new value when a tap, Enter or Space flips the switch.
  void setOnToggled(std::function<void(bool)> onToggled);
  // Flips the value and calls on-toggled (a tap on the switch's row does this too).
  void toggle();

  bool isChecked() const { return checked_; }
  QSize sizeHint() const override { return QSize(34, 20); }

 protected:
  std::vector<QColor> lookColors() const override;
  void activate() override { toggle(); }
  double glowRadius() const override { return 10; }
  void paintEvent(QPaintEvent* event) override;

 private:
  bool checked_ = false;
  std::function<void(bool)> onToggled_;
};

}  // namespace kestrune::app
