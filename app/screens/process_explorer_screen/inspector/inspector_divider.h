#pragma once

// The strip between the process table and the inspector that the user drags to resize the pane.
// The width belongs to the settings (clamped there, written after a pause); the divider only asks
// for changes, and the screen lays the pane out at the published width, within the room the table
// leaves it.

#include <QWidget>
#include <functional>

class QVariantAnimation;

namespace kestrune::app {

class SettingsService;

// A 6-px strip: hairline colour, the strong line colour while hovered or dragged (120 ms ease-out).
// Dragging by dx asks for the shown width minus dx (left widens), never more than the widest the
// pane may be shown; a double click asks for 360.
class InspectorDivider : public QWidget {
  Q_OBJECT

 public:
  // `widthLimit` gives the widest the pane may be shown now (none: the settings' upper limit).
  explicit InspectorDivider(SettingsService& settings, std::function<double()> widthLimit = {},
                            QWidget* parent = nullptr);

  bool isHovered() const { return hovered_; }
  bool isDragging() const { return dragging_; }
  // The strip's colour: 0 is the hairline, 1 the strong line.
  double emphasis() const { return emphasis_; }

  static constexpr int kWidth = 6;
  static constexpr double kDefaultWidth = 360.0;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void setFlags(bool hovered, bool dragging);
  void requestWidth(double width);

  SettingsService& settings_;
  std::function<double()> widthLimit_;
  bool hovered_ = false;
  bool dragging_ = false;
  double lastGlobalX_ = 0;
  double emphasis_ = 0;
  QVariantAnimation* animation_;
};

}  // namespace kestrune::app
