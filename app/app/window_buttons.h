#pragma once

#include <QWidget>

namespace kestrune::runtime {
class WindowControls;
}

namespace kestrune::app {

// The window's close, minimise and maximise buttons for the hidden title bar: three 12-px circles
// in a row (red, amber, green) whose glyphs show while the pointer is over the group.
class WindowButtons : public QWidget {
  Q_OBJECT

 public:
  enum class Button { none = -1, close = 0, minimize = 1, maximize = 2 };

  static constexpr int kDiameter = 12;
  static constexpr int kGap = 8;

  WindowButtons(runtime::WindowControls* window, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  // The button under `pos`, or none.
  Button buttonAt(QPoint pos) const;
  // The circle of `button`.
  QRectF buttonRect(Button button) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void trigger(Button button);
  void retranslate();

  runtime::WindowControls* window_;
  bool hovered_ = false;
  Button pressed_ = Button::none;
  Button focused_ = Button::close;
};

}  // namespace kestrune::app
